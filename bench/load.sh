#!/usr/bin/env bash
# Load figures: 400 gateway add_device messages 200 at a time; a 64-client
# mixed load with add_device among 15 kinds of request; DRPR at 1 s on 1,000
# fake boards (127.7.x.y, one per device) with the simulator running, then
# every DRPR stopped and the threads for a minute; node creations during a
# simulator pass over 600 mesh devices; the WAL's largest size under the mixed
# load for COUNT seconds (60 by default). Each scenario gets a fresh server.
# Runs in a network namespace of its own (port 8080 is shared on this machine).
# Usage: bench/load.sh [add_device|mixed|wal|drpr|mesh ...] [COUNT=n]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NS:-}" != 1 ]]; then
  exec unshare -n env VELMORA_BENCH_NS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build build --target velmora load_bench >/dev/null
ulimit -n "$(ulimit -Hn)"
scenarios=("$@")
[[ ${#scenarios[@]} -gt 0 ]] || scenarios=(add_device mixed drpr mesh)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for scenario in "${scenarios[@]}"; do
  echo "== $scenario"
  (
    source bench/serve.sh
    start_server VELMORA_ADAPTER_API_KEY=bench-adapter-key
    build/bench/load_bench "$scenario" "$server" "$workdir" "${COUNT:-0}"
    cp "$workdir/server.err" "${TMPDIR:-/tmp}/load_bench_$scenario.err"
    cp "$workdir/server.out" "${TMPDIR:-/tmp}/load_bench_$scenario.out"
    echo "\"database is locked\" in the server's log: $(grep -c 'database is locked' "$workdir/server.err" "$workdir/server.out" | awk -F: '{s+=$2} END {print s}')"
  )
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
