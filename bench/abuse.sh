#!/usr/bin/env bash
# Two floods that once locked clients out, with the figures they give:
#  1. abandoned uploads: the headers of a multipart POST with a Content-Length
#     and a few body bytes, then close, from 16 clients (half of them behind a
#     good token, so their bodies are stored until they close): the server's
#     open descriptors before, at the peak and 3 s after the last; and a
#     client's answers meanwhile (failures, slowest);
#  2. a 32 MiB multipart body of empty parts: the answer and how much the
#     server's peak resident size grew;
#  3. 400 silent connections to a server under a limit of 256 descriptors:
#     how long a new client waits for its answer.
# Usage: bench/abuse.sh [UPLOADS]   (default 20000; builds build/velmora first
# if needed; BINARY=path measures another build).
# Run it inside a network namespace of its own: it binds port 8080.
set -euo pipefail
cd "$(dirname "$0")/.."
uploads=${1:-20000}
clients=16
source bench/serve.sh

descriptors() { ls "/proc/$server/fd" | wc -l; }

# --- 1: abandoned uploads -------------------------------------------------
start_server
token=$(bench_token)
idle=$(descriptors)
abandon() {  # abandon COUNT WITH_TOKEN
  local auth="" i
  [[ $2 == 1 ]] && auth="Authorization: Bearer $token"$'\r\n'
  for ((i = 0; i < $1; i++)); do
    exec {fd}<>/dev/tcp/127.0.0.1/8080 || continue
    printf 'POST /api/user/avatar HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 1048576\r\n\r\n--b\r\nContent-Disposition: form-data; name=' \
      "$auth" >&"$fd" 2>/dev/null || true
    exec {fd}>&-
  done
}
probe() {  # one validate a fifth of a second until the flood ends
  local failures=0 slowest=0 t code
  while [[ ! -e "$workdir/flood.done" ]]; do
    read -r code t < <(curl -s -o /dev/null -m 30 -w '%{http_code} %{time_total}\n' \
      -H "Authorization: Bearer $token" http://127.0.0.1:8080/api/auth/validate || echo "000 30")
    [[ $code == 200 ]] || failures=$((failures + 1))
    awk -v a="$t" -v b="$slowest" 'BEGIN { exit !(a > b) }' && slowest=$t
    sleep 0.2
  done
  echo "$failures $slowest" > "$workdir/probe.out"
}
peak_watch() {
  local peak=0 n
  while [[ ! -e "$workdir/flood.done" ]]; do
    n=$(descriptors); ((n > peak)) && peak=$n
    sleep 0.1
  done
  echo "$peak" > "$workdir/peak.out"
}
probe & prober=$!
peak_watch & watcher=$!
started=$(date +%s.%N)
pids=()
for ((c = 0; c < clients; c++)); do
  abandon $((uploads / clients)) $((c % 2)) & pids+=($!)
done
wait "${pids[@]}"
ended=$(date +%s.%N)
touch "$workdir/flood.done"
wait "$prober" "$watcher"
sleep 3
after=$(descriptors)
read -r failures slowest < "$workdir/probe.out"
echo "abandoned uploads: $uploads from $clients clients in $(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') s"
echo "  descriptors: idle $idle, peak $(cat "$workdir/peak.out"), 3 s after the last $after"
echo "  validate during the flood: $failures failed, slowest ${slowest} s"
echo "  accept failures logged: $(grep -c 'accept failed' "$workdir/server.err" || true)"
kill "$server"; wait "$server" 2>/dev/null || true; rm -rf "$workdir"; trap - EXIT

# --- 2: a multipart body of empty parts -----------------------------------
start_server
token=$(bench_token)
status_kib() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$server/status"; }
before=$(status_kib VmRSS)
awk 'BEGIN { while (n < 33554432) { printf "--b\r\n\r\n\r\n"; n += 9 } printf "--b--\r\n" }' \
  > "$workdir/parts.bin"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
  -H 'Content-Type: multipart/form-data; boundary=b' --data-binary @"$workdir/parts.bin" \
  http://127.0.0.1:8080/api/user/avatar)
echo "32 MiB of empty parts: HTTP $code, resident $((before / 1024)) MiB before, peak $(( $(status_kib VmHWM) / 1024 )) MiB"
kill "$server"; wait "$server" 2>/dev/null || true; rm -rf "$workdir"; trap - EXIT

# --- 3: silent connections under a limit of 256 descriptors ---------------
start_server prlimit --nofile=256:256
token=$(bench_token)
silent=()
for ((i = 0; i < 400; i++)); do exec {fd}<>/dev/tcp/127.0.0.1/8080; silent+=("$fd"); done
answer=$(curl -s -o /dev/null -m 60 -w '%{http_code} %{time_total}' \
  -H "Authorization: Bearer $token" http://127.0.0.1:8080/api/auth/validate || echo "000 60")
echo "400 silent connections, limit 256: a new client answered HTTP ${answer% *} after ${answer#* } s"
for fd in "${silent[@]}"; do exec {fd}>&-; done
