#!/usr/bin/env bash
# The layering check passes on the tree as it is, and refuses every lower
# layer that includes a higher one.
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
echo "layering check: ok"
