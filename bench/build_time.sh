#!/usr/bin/env bash
# Clean-build time of one commit on two cores, without the compiler cache.
#   bash bench/build_time.sh COMMIT CPUS [OUT]
# COMMIT is built in a fresh clone under OUT (default /tmp/velmora-build-time);
# CPUS is a taskset list such as 0,1. Prints the seconds for the server target
# and for everything (server, tests and benchmarks off, as the test command builds).
set -euo pipefail
commit=$1
cpus=$2
out=${3:-/tmp/velmora-build-time}
source "$(dirname "$0")/clean_checkout.sh"
clean_checkout "$commit" "$out" taskset -c "$cpus"
start=$(date +%s.%N)
taskset -c "$cpus" cmake --build "$dir/build" --parallel 2 --target velmora >/dev/null
server=$(date +%s.%N)
taskset -c "$cpus" cmake --build "$dir/build" --parallel 2 >/dev/null
end=$(date +%s.%N)
awk -v c="$commit" -v p="$cpus" -v a="$start" -v b="$server" -v e="$end" \
  'BEGIN { printf "%s on cpus %s: server %.0f s, the rest %.0f s, everything %.0f s\n", c, p, b - a, e - b, e - a }'
