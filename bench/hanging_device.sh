#!/usr/bin/env bash
# Other routes while a device never answers: a board that takes AT commands and
# never replies, N AT requests sent to it at once (default 600; the one in
# exchange holds the board for the server's 30 s AT time-out, a few more wait
# their turn, the rest are refused as "device busy"), and meanwhile 20 rounds
# each of four other routes (token check, login, device list, front page), of
# an AT command to a board that answers, and of a new AT command to the hung
# board (one first, while the held requests fill its waiting places). Prints each one's median and slowest time in milliseconds; the
# functional test only asserts that they answer while the held requests wait.
# Usage: bench/hanging_device.sh [N]   (BINARY=path picks the server binary)
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
source bench/serve.sh
[[ -x build/tests/fake_board_server ]] || cmake --build build --target fake_board_server
requests=${1:-600}
build/tests/fake_board_server --ip 127.0.0.60 --hang >/dev/null &
board=$!
build/tests/fake_board_server --ip 127.0.0.61 --reply 'AT^DGMR?' '^DGMR: ok\r\nOK' >/dev/null &
healthy=$!
start_server
trap 'kill "$board" "$healthy" "$server" 2>/dev/null; wait "$board" "$healthy" "$server" 2>/dev/null; rm -rf "$workdir"' EXIT
token=$(bench_token)
auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')
id=$(curl -s "${auth[@]}" -X POST http://127.0.0.1:8080/api/devices \
  -d '{"node_id":"hang","name":"hang","type":"radio","board_type":"board_1.0_mesh","ip":"127.0.0.60"}' |
  sed -n 's/.*"ID":\([0-9]*\).*/\1/p' | head -1)
[[ -n "$id" ]] || { echo "device not created" >&2; exit 1; }
healthy_id=$(curl -s "${auth[@]}" -X POST http://127.0.0.1:8080/api/devices \
  -d '{"node_id":"ok","name":"ok","type":"radio","board_type":"board_1.0_mesh","ip":"127.0.0.61"}' |
  sed -n 's/.*"ID":\([0-9]*\).*/\1/p' | head -1)
[[ -n "$healthy_id" ]] || { echo "device not created" >&2; exit 1; }
answered="$workdir/at-answered"
: >"$answered"
for _ in $(seq 1 "$requests"); do
  { curl -s -o /dev/null -w '%{http_code}\n' --max-time 120 "${auth[@]}" -X POST \
      "http://127.0.0.1:8080/api/devices/$id/at" -d '{"command":"AT^DGMR?"}' >>"$answered"; } &
done
sleep 3  # lets the requests reach the server before the measuring starts
login='{"username":"bench","password":"bench-pass"}'
began=$SECONDS
# While the held requests fill the board's waiting places, a new one is refused.
echo "a new AT request to the hung board: $(curl -s -w ' (HTTP %{http_code}, %{time_total} s)' "${auth[@]}" -X POST \
  -d '{"command":"AT^DGMR?"}' "http://127.0.0.1:8080/api/devices/$id/at")"
measure() {  # name, curl arguments...
  local name=$1; shift
  for _ in $(seq 1 20); do curl -s -o /dev/null -w '%{time_total}\n' "$@"; done |
    sort -n | awk -v name="$name" '{t[NR]=$1*1000} END {printf "%-22s median %6.1f ms  slowest %6.1f ms\n", name, t[int((NR+1)/2)], t[NR]}'
}
measure "GET /api/auth/validate" "${auth[@]}" http://127.0.0.1:8080/api/auth/validate
measure "POST /api/auth/login" -H 'Content-Type: application/json' -X POST -d "$login" http://127.0.0.1:8080/api/auth/login
measure "GET /api/devices" "${auth[@]}" http://127.0.0.1:8080/api/devices
measure "GET /" http://127.0.0.1:8080/
measure "AT to answering board" "${auth[@]}" -X POST -d '{"command":"AT^DGMR?"}' \
  "http://127.0.0.1:8080/api/devices/$healthy_id/at"
# The held requests give up 30 s after they came; from then on each of these
# takes a waiting place and waits behind the board's exchange for the 30 s.
measure "AT to the hung board" "${auth[@]}" -X POST -d '{"command":"AT^DGMR?"}' \
  "http://127.0.0.1:8080/api/devices/$id/at"
echo "measured over $((SECONDS - began)) s; of the $requests AT requests to the hung board $(wc -l <"$answered") were answered meanwhile (codes: $(sort "$answered" | uniq -c | tr -s ' \n' ' '))"
