#!/usr/bin/env bash
# Other routes while a device never answers: a board that takes AT commands and
# never replies, 300 AT requests to it in flight (each held for the server's
# 30 s AT time-out), and meanwhile 20 rounds of four other routes (token check,
# login, device list, front page). Prints each route's median and slowest time
# in milliseconds; the functional test only asserts that they answer while
# every AT request still waits.
# Usage: bench/hanging_device.sh
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
source bench/serve.sh
[[ -x build/tests/fake_board_server ]] || cmake --build build --target fake_board_server
build/tests/fake_board_server --ip 127.0.0.60 --hang >/dev/null &
board=$!
start_server
trap 'kill "$board" "$server" 2>/dev/null; wait "$board" "$server" 2>/dev/null; rm -rf "$workdir"' EXIT
token=$(bench_token)
auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')
id=$(curl -s "${auth[@]}" -X POST http://127.0.0.1:8080/api/devices \
  -d '{"node_id":"hang","name":"hang","type":"radio","board_type":"board_1.0_mesh","ip":"127.0.0.60"}' |
  sed -n 's/.*"ID":\([0-9]*\).*/\1/p' | head -1)
[[ -n "$id" ]] || { echo "device not created" >&2; exit 1; }
answered="$workdir/at-answered"
: >"$answered"
for _ in $(seq 1 300); do
  { curl -s -o /dev/null -w '%{http_code}\n' --max-time 120 "${auth[@]}" -X POST \
      "http://127.0.0.1:8080/api/devices/$id/at" -d '{"command":"AT^DGMR?"}' >>"$answered"; } &
done
sleep 3  # lets the 300 requests reach the server before the measuring starts
login='{"username":"bench","password":"bench-pass"}'
began=$SECONDS
measure() {  # name, curl arguments...
  local name=$1; shift
  for _ in $(seq 1 20); do curl -s -o /dev/null -w '%{time_total}\n' "$@"; done |
    sort -n | awk -v name="$name" '{t[NR]=$1*1000} END {printf "%-22s median %6.1f ms  slowest %6.1f ms\n", name, t[int((NR+1)/2)], t[NR]}'
}
measure "GET /api/auth/validate" "${auth[@]}" http://127.0.0.1:8080/api/auth/validate
measure "POST /api/auth/login" -H 'Content-Type: application/json' -X POST -d "$login" http://127.0.0.1:8080/api/auth/login
measure "GET /api/devices" "${auth[@]}" http://127.0.0.1:8080/api/devices
measure "GET /" http://127.0.0.1:8080/
echo "measured over $((SECONDS - began)) s; AT requests answered meanwhile (time-out 30 s each, one at a time): $(wc -l <"$answered") of 300 (codes: $(sort -u "$answered" | tr '\n' ' '))"
