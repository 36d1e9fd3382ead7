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
#
# bench/hanging_device.sh --ab BINARY_A BINARY_B [ROUNDS]: two builds,
# alternated in one run (A B, then B A, ...), each round on a fresh server:
# 64 boards that never answer get 10 AT commands each (nine fill the board:
# its exchange and eight waiting, 576 in all; the tenth is refused for the
# board's own bound and tells that the nine are in place), then pairs of AT
# commands to a board that answers each after 1 s; the second of a pair needs
# a waiting place. Prints both commands' answered counts and times, and the
# text of a refusal; first, without load, the times of 100 commands one after
# another to a board that answers at once (the cost of a command's turn). The
# servers run with VELMORA_TEST_AT_TIMEOUT_MS=300000, so that the silent
# boards' commands stay in place for the whole round.
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
source bench/serve.sh
[[ -x build/tests/fake_board_server ]] || cmake --build build --target fake_board_server

if [[ "${1:-}" == --ab ]]; then
  source bench/healthy_board.sh
  binaries=("$2" "$3")
  rounds=${4:-3}
  fakes=()
  trap 'stop_server; kill "${fakes[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
  for i in $(seq 1 64); do
    build/tests/fake_board_server --ip "127.0.5.$i" --hang >/dev/null &
    fakes+=($!)
  done
  build/tests/fake_board_server --ip 127.0.5.100 --delay 1000 --reply 'AT^DGMR?' '^DGMR: ok\r\nOK' >/dev/null &
  fakes+=($!)
  build/tests/fake_board_server --ip 127.0.5.102 --reply 'AT^DGMR?' '^DGMR: ok\r\nOK' >/dev/null &
  fakes+=($!)
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  for round in $(seq 1 "$rounds"); do
    order=(0 1)
    (( round % 2 == 0 )) && order=(1 0)
    for which in "${order[@]}"; do
      # The silent boards' exchanges are held for the whole round.
      BINARY=${binaries[$which]} start_server VELMORA_TEST_AT_TIMEOUT_MS=300000
      trap 'stop_server; kill "${fakes[@]}" 2>/dev/null; wait 2>/dev/null' EXIT  # start_server set its own
      token=$(bench_token)
      auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')
      paths=()
      for i in $(seq 1 64); do
        id=$(add_device "{\"node_id\":\"silent-$i\",\"name\":\"s\",\"type\":\"radio\",\"board_type\":\"board_1.0_mesh\",\"ip\":\"127.0.5.$i\"}")
        paths+=("/api/devices/$id/at")
      done
      healthy=$(add_device '{"node_id":"healthy","name":"h","type":"radio","board_type":"board_1.0_mesh","ip":"127.0.5.100"}')
      fast=$(add_device '{"node_id":"fast","name":"f","type":"radio","board_type":"board_1.0_mesh","ip":"127.0.5.102"}')
      echo "round $round, ${binaries[$which]}:"
      # The cost of one command's turn, without load, to a board that answers at once.
      serial_commands "  board answering at once, no load" "/api/devices/$fast/at" 100
      flood="$workdir/flood"
      began=$SECONDS
      mkdir -p "$flood"
      # Four client processes send them all at once (640 processes would
      # start slowly on a loaded machine; one runs at most 300 transfers).
      senders=()
      for part in 0 1 2 3; do
        for i in $(seq $((part * 16)) $((part * 16 + 15))); do
          for j in $(seq 1 10); do
            printf 'url = "http://127.0.0.1:8080%s"\noutput = "%s/%d.%d"\n' "${paths[$i]}" "$flood" "$i" "$j"
          done
        done >"$workdir/flood.$part.conf"
        curl -s --parallel --parallel-immediate --parallel-max 200 --max-time 200 "${auth[@]}" -X POST \
          -d '{"command":"AT^DGMR?"}' -K "$workdir/flood.$part.conf" >/dev/null 2>&1 &
        senders+=($!)
      done
      for _ in $(seq 1 600); do  # at most 60 s
        full=$( (cat "$flood"/* 2>/dev/null || true) | { grep -o "commands are already waiting" || true; } | wc -l)
        (( full >= 64 )) && break
        sleep 0.1
      done
      echo "  $full of 64 silent boards full (9 commands each in place) after $((SECONDS - began)) s"
      healthy_pairs "  healthy board, 576 commands held" "/api/devices/$healthy/at" 5
      stopping=$SECONDS
      stop_server
      kill "${senders[@]}" 2>/dev/null || true
      wait "${senders[@]}" 2>/dev/null || true
      echo "  (stopped in $((SECONDS - stopping)) s)"
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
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
