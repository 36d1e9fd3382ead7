#!/usr/bin/env bash
# The layering check passes on the tree as it is, refuses every lower layer
# that includes a higher one, and admits between the services exactly what
# CMake's links give each library.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
check="$repo/scripts/check_layers.sh"

bash "$check" "$repo"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A scratch tree holding one file that includes `target`.
scratch_tree() {
  local file=$1 target=$2
  rm -rf "$scratch/internal"
  mkdir -p "$scratch/$(dirname "$file")" "$scratch/$(dirname "$target")"
  echo '#pragma once' > "$scratch/$target"
  printf '#include "%s"\n' "$target" > "$scratch/$file"
}

# Includes that follow the floors: each passes.
allowed='
internal/router/router.cpp internal/service/config/service.h
internal/text/json.cpp internal/base/result.h
internal/platform/log.h internal/text/format.h
internal/record/schema.h internal/platform/time.h
internal/db/table.h internal/record/schema.h
internal/model/all_tables.h internal/db/table.h
internal/service/config/sync.cpp internal/service/device/inventory.h
internal/handler/user_handler.cpp internal/service/auth/user_service.h
internal/service/monitoring/status_monitor.cpp internal/service/device/inventory.h
internal/service/monitoring/debug_switches.cpp internal/service/config/service.h
internal/service/adapter/service.cpp internal/service/monitoring/radio_quality.h
internal/service/adapter/service.cpp internal/service/devicecomm/radio_settings.h
internal/service/topology/graph.cpp internal/model/topology.h
internal/middleware/auth.cpp internal/service/auth/token.h
internal/simulator/neighbors.cpp internal/service/devicecomm/board_type.h
'
while read -r file target; do
  [ -n "$file" ] || continue
  scratch_tree "$file" "$target"
  bash "$check" "$scratch" >/dev/null || { echo "$file including $target was refused"; exit 1; }
done <<<"$allowed"

# Includes that run upward: each is refused and named.
refused='
internal/base/result.h internal/text/format.h
internal/text/format.h internal/platform/log.h
internal/text/json.h internal/record/schema.h
internal/platform/time.h internal/record/schema.h
internal/record/bind.h internal/db/record.h
internal/record/schema.h internal/model/device.h
internal/db/table.h internal/model/all_tables.h
internal/model/device.h internal/service/device/inventory.h
internal/http/message.h internal/record/bind.h
internal/service/auth/token.cpp internal/service/config/service.h
internal/service/devicecomm/fpga.cpp internal/service/device/inventory.h
internal/service/monitoring/node_inventory_service.cpp internal/handler/node_inventory_handler.h
internal/service/topology/graph.cpp internal/service/config/service.h
internal/service/topology/graph.cpp internal/service/device/inventory.h
internal/service/config/save.cpp internal/service/monitoring/drpr_monitor.h
internal/service/adapter/service.cpp internal/service/topology/service.h
internal/service/device/inventory.cpp internal/service/config/service.h
internal/middleware/auth.cpp internal/service/device/inventory.h
internal/simulator/simulator.cpp internal/service/topology/service.h
'
while read -r file target; do
  [ -n "$file" ] || continue
  scratch_tree "$file" "$target"
  if output=$(bash "$check" "$scratch"); then
    echo "an include of $target from $file was not refused"; exit 1
  fi
  grep -qF "$file: includes $target" <<<"$output" || {
    echo "unexpected report for $file: $output"; exit 1; }
done <<<"$refused"
# The service libraries a library may use through CMake's links (the closure
# of its velmora_service_* links) against those the layering check admits.
link_lines=$(tr '\n' ' ' <"$repo/CMakeLists.txt" |
  grep -oE 'velmora_library\((velmora_service_[a-z]+|velmora_middleware|velmora_simulator) [^)]*\)' |
  sed -E 's/^velmora_library\(//; s/\)$//')
declare -A links
while read -r name folder rest; do
  links[$name]=$(grep -oE 'velmora_service_[a-z]+' <<<"$rest" | tr '\n' ' ' || true)
done <<<"$link_lines"
closure() {
  local todo=(${links[$1]}) seen=() next
  while ((${#todo[@]} > 0)); do
    next=${todo[0]}; todo=("${todo[@]:1}")
    [[ " ${seen[*]} " == *" $next "* ]] && continue
    seen+=("$next"); todo+=(${links[$next]:-})
  done
  printf '%s\n' "${seen[@]}" | sed -n 's#^velmora_service_#internal/service/#p' | sort
}
rules=$(sed -n "/<<'RULES'/,/^RULES$/p" "$check")
for name in "${!links[@]}"; do
  folder=$(sed -E 's#^velmora_service_#internal/service/#; s#^velmora_#internal/#' <<<"$name")
  admitted=$(grep -E "^$folder " <<<"$rules" | tr ' ' '\n' | tail -n +2 |
             grep '^internal/service/' | sort || true)
  [ "$(closure "$name")" == "$admitted" ] || {
    echo "$name links $(closure "$name" | tr '\n' ' ')but the layering check admits $(tr '\n' ' ' <<<"$admitted")for $folder"
    exit 1; }
done
echo "layering check: ok"
