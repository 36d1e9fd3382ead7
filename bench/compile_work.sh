#!/usr/bin/env bash
# The compiler's work for a clean build of one commit, as a figure that does
# not move with the machine's load: the memory GCC allocates for each object
# (its -ftime-report total), summed over every object the test command builds.
#   bash bench/compile_work.sh COMMIT [OUT] [JOBS]
# Prints one line per object (MB, object) to OUT/COMMIT.work and the sum.
# Clock times of a build vary by a fifth from run to run on a busy machine;
# bench/build_time.sh gives those, this the work behind them.
set -euo pipefail
commit=$1
out=${2:-/tmp/velmora-compile-work}
jobs=${3:-4}
source "$(dirname "$0")/clean_checkout.sh"
clean_checkout "$commit" "$out"
cd "$dir/build"
# Generated sources (the unity batches) come from the configure step; each
# object's command is run on its own with the report added.
ninja -t commands | grep -E ' -c [^ ]+\.(cxx|cpp)( |$)' >"$dir/commands"
one() {
  local line=$1
  local object
  object=$(sed -E 's/.* -o ([^ ]+) .*/\1/' <<<"$line")
  mkdir -p "$(dirname "$object")"
  local mb
  mb=$(sh -c "$line -ftime-report" 2>&1 | awk '/^ TOTAL/ {
    v = $NF; u = substr(v, length(v)); v = substr(v, 1, length(v) - 1)
    print (u == "k" ? v / 1024 : u == "G" ? v * 1024 : v) }')
  echo "$mb $object"
}
export -f one
tr '\n' '\0' <"$dir/commands" | xargs -0 -P "$jobs" -I{} bash -c 'one "$1"' _ {} \
  | sort -k2 >"$out/$commit.work"
awk -v c="$commit" '{ sum += $1; n++ } END { printf "%s: %d objects, %.0f MB allocated by the compiler\n", c, n, sum }' \
  "$out/$commit.work"
