#!/usr/bin/env bash
# FPGA discovery under a flood of answers (bench/discovery_flood.cpp): a 6 s
# discovery while one sender sends 400,000 datagrams of 3.3 KB, then one while
# 400 senders answer once each; boards kept, answer size and peak memory.
#
# bench/discovery_flood.sh --ab BINARY_A BINARY_B [ROUNDS]: a flood of
# discovery requests instead, two server builds alternated in one run (A B,
# then B A, ...), each round on a fresh server: 530 discoveries of 20 s
# (timeout_ms=20000) at once, and 3 s later a pair of AT commands to a board
# that answers each after 1 s. Prints both commands' answered counts and
# times, the discoveries answered by then, and the text of a refusal. The namespace's only interface is loopback, and its
# default route leads there, so the discovery broadcast (255.255.255.255,
# which both builds send) stays inside it.
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up

if [[ "${1:-}" == --ab ]]; then
  ip route add default dev lo
  source bench/serve.sh
  source bench/healthy_board.sh
  [[ -x build/tests/fake_board_server ]] || cmake --build build --target fake_board_server
  binaries=("$2" "$3")
  rounds=${4:-3}
  build/tests/fake_board_server --ip 127.0.5.101 --delay 1000 --reply 'AT^DGMR?' '^DGMR: ok\r\nOK' >/dev/null &
  fake=$!
  trap 'stop_server; kill "$fake" 2>/dev/null; wait 2>/dev/null' EXIT
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  for round in $(seq 1 "$rounds"); do
    order=(0 1)
    if (( round % 2 == 0 )); then order=(1 0); fi
    for which in "${order[@]}"; do
      BINARY=${binaries[$which]} start_server
      trap 'stop_server; kill "$fake" 2>/dev/null; wait 2>/dev/null' EXIT  # start_server set its own
      token=$(bench_token)
      auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')
      healthy=$(add_device '{"node_id":"healthy","name":"h","type":"radio","board_type":"board_1.0_mesh","ip":"127.0.5.101"}')
      # Two client processes send the 530 at once (one runs at most 300
      # transfers; 530 processes would start slowly on a loaded machine).
      senders=()
      for part in 0 1; do
        for i in $(seq 1 265); do
          printf 'url = "http://127.0.0.1:8080/api/devices/fpga/discover?timeout_ms=20000"\noutput = "%s/d.%d.%d"\n' "$workdir" "$part" "$i"
        done >"$workdir/flood.$part.conf"
        curl -s --parallel --parallel-immediate --parallel-max 265 --max-time 90 \
          "${auth[@]}" -K "$workdir/flood.$part.conf" >/dev/null 2>&1 &
        senders+=($!)
      done
      sleep 3  # lets the discoveries reach the server
      # Past the bound this is refused at once; otherwise it gives up after 2 s.
      refusal=$(curl -s --max-time 2 "${auth[@]}" "http://127.0.0.1:8080/api/devices/fpga/discover?timeout_ms=20000" || true)
      echo "round $round, ${binaries[$which]}:"
      healthy_pairs "  healthy board, 530 discoveries" "/api/devices/$healthy/at" 1
      [[ -n "$refusal" ]] && echo "  a discovery past the bound: $refusal"
      echo "  discoveries answered meanwhile: $( (grep -l '"devices"' "$workdir"/d.* 2>/dev/null || true) | wc -l) with a list," \
        "$( (grep -l 'too many FPGA discoveries' "$workdir"/d.* 2>/dev/null || true) | wc -l) refused for the bound"
      stop_server
      kill "${senders[@]}" 2>/dev/null || true
      wait "${senders[@]}" 2>/dev/null || true
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build build --target discovery_flood_bench >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
build/bench/discovery_flood_bench
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
