#!/usr/bin/env bash
# The device list over 10,000 devices in headless Chromium, A/B: the front
# end of commit A (default: main's first parent of this branch) against the
# working tree's, alternated R times each in one run, with the same server
# binary and the same browser test (fleet_list's first case). Prints each
# run's figure line and the median page work (ms from the reply's arrival to
# the first rows) and search time of each side, and their ratio B/A.
# Usage: bench/console_list_ab.sh [commit-A] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-$(git merge-base HEAD main)}"
rounds="${2:-3}"
[[ -x build/velmora && -x build/tests/fake_board_server ]] || { echo "build the server first" >&2; exit 1; }
old=$(mktemp -d)
trap 'rm -rf "$old"' EXIT
git archive "$base" static config/boards internal/db/migrations | tar -x -C "$old"
mkdir -p "$old/tests" && cp -r tests/browser "$old/tests/browser"
figures=build/browser-screenshots/figures.txt
run() {  # $1: source tree; prints the figure line of the run
  mkdir -p build/browser-screenshots
  : >"$figures"
  (cd "$1/tests/browser" && VELMORA_BUILD_DIR="$OLDPWD/build" unshare -n sh -c \
    'ip link set lo up && timeout 600 node --test --test-concurrency=1 --test-name-pattern="10,000 devices: one page" fleet_list.test.mjs' >/dev/null 2>&1 || true)
  grep '^devices-10000' "$figures" | tail -1
}
declare -a a_work b_work a_search b_search
for ((i = 0; i < rounds; i++)); do
  for side in A B; do
    if [[ $side == A ]]; then line=$(run "$old"); else line=$(run "$PWD"); fi
    echo "$side $line"
    work=$(sed -n 's/.*page_work_ms=\([0-9]*\).*/\1/p' <<<"$line")
    search=$(sed -n 's/.*search_ms=\([0-9]*\).*/\1/p' <<<"$line")
    if [[ $side == A ]]; then a_work+=("$work"); a_search+=("$search"); else b_work+=("$work"); b_search+=("$search"); fi
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
aw=$(median "${a_work[@]}"); bw=$(median "${b_work[@]}"); as=$(median "${a_search[@]}"); bs=$(median "${b_search[@]}")
echo "median page_work_ms A=$aw B=$bw ratio B/A=$(awk -v a="$aw" -v b="$bw" 'BEGIN {printf "%.2f", b / a}')"
echo "median search_ms A=$as B=$bs ratio B/A=$(awk -v a="$as" -v b="$bs" 'BEGIN {printf "%.2f", b / a}')"
