#!/usr/bin/env bash
# The pool's cost per operation (bench/pool_bench.cpp) A/B: the same benchmark
# source built against commit BEFORE (default: main) and against this tree,
# run alternately ROUNDS times (5), then each benchmark's median time and the
# ratio after/before. In process on temporary files: no server, no network.
# Usage: bench/pool_ab.sh [BEFORE] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
before="${1:-main}"
rounds="${2:-5}"
out="${TMPDIR:-/tmp}/pool_ab"
source bench/clean_checkout.sh
clean_checkout "$(git rev-parse --short "$before")" "$out"
unset CCACHE_DISABLE
before_dir=$dir
# The benchmark may be newer than BEFORE: the same source in both builds.
cp bench/pool_bench.cpp "$before_dir/bench/"
grep -q pool_bench "$before_dir/bench/CMakeLists.txt" ||
  printf '\nadd_executable(pool_bench pool_bench.cpp)\ntarget_link_libraries(pool_bench PRIVATE velmora_db velmora_test_support benchmark::benchmark)\n' \
    >>"$before_dir/bench/CMakeLists.txt"
cmake -S "$before_dir" -B "$before_dir/build" -DVELMORA_BENCH=ON >/dev/null
cmake --build "$before_dir/build" --target pool_bench >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build build --target pool_bench >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$out/before.csv"
: >"$out/after.csv"
for _ in $(seq 1 "$rounds"); do
  (cd "$out" && "$before_dir/build/bench/pool_bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_' >>"$out/before.csv")
  (cd "$out" && "$OLDPWD/build/bench/pool_bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_' >>"$out/after.csv")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
for name in $(cut -d, -f1 "$out/after.csv" | sort -u); do
  b=$(grep -F "$name," "$out/before.csv" | cut -d, -f3 | median)
  a=$(grep -F "$name," "$out/after.csv" | cut -d, -f3 | median)
  awk -v n="$name" -v b="$b" -v a="$a" 'BEGIN {printf "%-55s before %9.0f ns  after %9.0f ns  after/before %.3f\n", n, b, a, a / b}'
done
