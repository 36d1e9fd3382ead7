#!/usr/bin/env bash
# The layering check passes on the tree as it is, and refuses a lower layer
# that includes a higher one.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
check="$repo/scripts/check_layers.sh"

bash "$check" "$repo"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/internal/service/auth" "$scratch/internal/service/config" \
         "$scratch/internal/router"
echo '#pragma once' > "$scratch/internal/service/config/service.h"
printf '#include "internal/service/config/service.h"\n' > "$scratch/internal/router/router.cpp"
bash "$check" "$scratch"   # the router may use anything

printf '#include "internal/service/config/service.h"\n' > "$scratch/internal/service/auth/token.cpp"
if output=$(bash "$check" "$scratch"); then
  echo "an include of config from auth was not refused"; exit 1
fi
grep -q 'internal/service/auth/token.cpp: includes internal/service/config/service.h' <<<"$output" || {
  echo "unexpected report: $output"; exit 1; }
echo "layering check: ok"
