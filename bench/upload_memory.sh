#!/usr/bin/env bash
# Peak resident memory of the server around avatar uploads of growing size,
# each sent by curl from a file: the server's peak (VmHWM) against its
# resident size before the first upload.
# Usage: bench/upload_memory.sh [MiB ...]   (default 20 100 250; builds
# build/velmora first if needed; BINARY=path measures another build).
# Run it inside a network namespace of its own: it binds port 8080.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("${@:-20 100 250}")
source bench/serve.sh
start_server
token=$(bench_token)

status_kib() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$server/status"; }
idle=$(status_kib VmRSS)
echo "resident before the uploads: $((idle / 1024)) MiB"
for size in ${sizes[*]}; do
  head -c "$((size << 20))" /dev/zero > "$workdir/upload.bin"
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    -F "avatar=@$workdir/upload.bin;filename=bench.png" http://127.0.0.1:8080/api/user/avatar)
  rm -f "$workdir/upload.bin"
  echo "$size MiB upload: HTTP $code, peak resident $(( $(status_kib VmHWM) / 1024 )) MiB"
done
