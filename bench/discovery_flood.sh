#!/usr/bin/env bash
# FPGA discovery under a flood of answers (bench/discovery_flood.cpp): a 6 s
# discovery while one sender sends 400,000 datagrams of 3.3 KB, then one while
# 400 senders answer once each; boards kept, answer size and peak memory.
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build build --target discovery_flood_bench >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
build/bench/discovery_flood_bench
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
