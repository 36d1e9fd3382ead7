#!/usr/bin/env bash
# Stops by SIGTERM under steady large writes (8 clients posting neighbour lists
# of 299 names for 300 mesh devices, nodes created beside them), ROUNDS times
# (10 by default), each on a fresh server after SECONDS (10) of load: whether
# velmora.db alone (copied without -wal and -shm) holds every node answered
# 200, and how long the stop took. With "immutable" as third word, velmora.db
# is made immutable before the signal and the line about velmora.db-wal is
# looked for instead. BINARY names another server binary (build/velmora).
# Runs in a network namespace of its own (port 8080 is shared on this machine).
# Usage: bench/stop_under_load.sh [ROUNDS] [SECONDS] [immutable]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NS:-}" != 1 ]]; then
  exec unshare -n env VELMORA_BENCH_NS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
rounds="${1:-10}"
seconds="${2:-10}"
mode="${3:-}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build build --target velmora stop_under_load >/dev/null
ulimit -n "$(ulimit -Hn)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
kept=0
outcome=$(mktemp)
trap 'rm -f "$outcome"' EXIT
for round in $(seq 1 "$rounds"); do
  : >"$outcome"
  (
    source bench/serve.sh
    start_server VELMORA_ADAPTER_API_KEY=bench-adapter-key
    printf 'round %2d: ' "$round"
    # serve.sh's own clean-up at exit finds the server gone already.
    if build/bench/stop_under_load "$server" "$workdir" "$seconds" $mode; then echo kept >"$outcome"; fi
  ) || true
  [[ -s "$outcome" ]] && kept=$((kept + 1))
done
echo "$kept of $rounds stops kept their promise"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
