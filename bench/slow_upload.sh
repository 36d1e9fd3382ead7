#!/usr/bin/env bash
# An avatar upload that arrives slowly but steadily (curl's rate limit): it
# must be answered 200 and stored, however long it takes, because a body is
# bounded by its idle time and its size cap, never by a total time. Prints
# the status, the time taken and the stored avatar name.
# Usage: bench/slow_upload.sh [KiB [KiB/s]]   (default 1300 KiB at 10 KiB/s,
# about 130 s; builds build/velmora first if needed; BINARY=path measures
# another build). Run it inside a network namespace of its own: it binds
# port 8080.
set -euo pipefail
cd "$(dirname "$0")/.."
size_kib=${1:-1300}
rate_kib=${2:-10}
source bench/serve.sh
start_server
token=$(bench_token)

head -c "$((size_kib << 10))" /dev/urandom > "$workdir/avatar.bin"
started=$(date +%s.%N)
# Bounded: curl gives up at four times the expected time.
limit=$(( size_kib / rate_kib * 4 + 60 ))
code=$(curl -s -o "$workdir/reply.json" -w '%{http_code}' --max-time "$limit" \
  --limit-rate "${rate_kib}k" -H "Authorization: Bearer $token" \
  -F "avatar=@$workdir/avatar.bin;filename=slow-avatar.png" \
  http://127.0.0.1:8080/api/user/avatar || true)
ended=$(date +%s.%N)
stored=$(curl -s -H "Authorization: Bearer $token" http://127.0.0.1:8080/api/user/profile |
  sed -n 's/.*"avatar":"\([^"]*\)".*/\1/p')
printf '%d KiB at %d KiB/s: HTTP %s after %.1f s; stored avatar "%s"\n' \
  "$size_kib" "$rate_kib" "$code" "$(echo "$ended - $started" | bc)" "$stored"
# The verdict is the exit status; stopping the server at exit must not change it.
set +e
[[ "$code" == 200 && "$stored" == slow-avatar.png ]]
