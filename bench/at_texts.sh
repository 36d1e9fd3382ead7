#!/usr/bin/env bash
# Every AT text the end-to-end tests make the server send, as the fake boards
# read them: runs the e2e test program with VELMORA_FAKE_AT_RECORD set and
# writes the texts sorted and de-duplicated, one a line (CR, LF and backslash
# as \r, \n and \\). With --compare the list is set against the committed
# bench/at_texts.baseline and the differences are printed (exit 1 if any).
# Usage: bench/at_texts.sh [--compare] [OUTPUT]   (OUTPUT: BUILD/at_texts.txt)
# BUILD=dir picks the build directory (default build).
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
compare=0
if [[ "${1:-}" == --compare ]]; then compare=1; shift; fi
build=${BUILD:-build}
output=$(realpath -m "${1:-$build/at_texts.txt}")
[[ -x $build/tests/e2e_tests ]] || cmake --build "$build" --target e2e_tests velmora
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT
# A failing test still sends what it sends; its outcome is the suite's business.
(cd "$build" && VELMORA_FAKE_AT_RECORD="$raw" tests/e2e_tests --gtest_brief=1 >/dev/null 2>&1) || true
LC_ALL=C sort -u "$raw" >"$output"
echo "$(wc -l <"$output") distinct AT texts ($(wc -l <"$raw") sent) written to $output"
if [[ $compare == 1 ]]; then
  if diff -u bench/at_texts.baseline "$output"; then
    echo "same as bench/at_texts.baseline"
  else
    exit 1
  fi
fi
