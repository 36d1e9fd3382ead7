#!/usr/bin/env bash
# Lists a second of GET /api/devices over N devices, two builds A/B: each
# commit is built in a clone of its own (the step the build benchmarks share,
# with the compiler cache on), then the two servers take turns, ROUNDS times,
# each turn a fresh server over the same seeded file measured with wrk at 4
# and at 16 connections for SECONDS each. The devices go into the file once
# start-up has read its (empty) inventory, so no status poller runs; the
# built-in simulator runs as always. Prints every turn, then per connection
# count the median lists/s of each build and the ratio NEW/BASE.
# Usage: bench/list_rate.sh [BASE [NEW]]   (default 4e326c9 and HEAD; a path to
# a server binary instead of a commit is measured as it stands)
# VELMORA_BENCH_DEVICES (10000), VELMORA_BENCH_ROUNDS (3), VELMORA_BENCH_SECONDS (10),
# VELMORA_BENCH_OUT: where the clones go (build-list-rate in this repository).
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-4e326c9}
new=${2:-HEAD}
devices=${VELMORA_BENCH_DEVICES:-10000}
rounds=${VELMORA_BENCH_ROUNDS:-3}
seconds=${VELMORA_BENCH_SECONDS:-10}
out=${VELMORA_BENCH_OUT:-$PWD/build-list-rate}
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  # Built outside the namespace, then measured inside it.
  source bench/clean_checkout.sh
  binaries=()
  for commit in "$base" "$new"; do
    if [[ -f "$commit" && -x "$commit" ]]; then
      binaries+=("$(realpath "$commit")")
      continue
    fi
    hash=$(git rev-parse --short "$commit")
    if [[ ! -x "$out/$hash/build/velmora" ]]; then
      clean_checkout "$hash" "$out"
      unset CCACHE_DISABLE
      cmake --build "$out/$hash/build" --parallel "${VELMORA_BENCH_JOBS:-6}" --target velmora >/dev/null
    fi
    binaries+=("$out/$hash/build/velmora")
  done
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "${binaries[@]}"
fi
ip link set lo up
source bench/serve.sh
export VELMORA_JWT_SECRET=bench-signing-key
workdir=$(mktemp -d)
server=""
trap 'stop_server; rm -rf "$workdir"' EXIT

# A build's name: its commit, or the binary's path.
label() {
  if [[ "$1" == "$out"/*/build/velmora ]]; then basename "$(dirname "$(dirname "$1")")"; else echo "$1"; fi
}

# start_server BINARY: a fresh working directory, the devices seeded once
# start-up has read the empty inventory; sets $server and $tok.
start_server() {
  local commit=$1 run="$workdir/run"
  rm -rf "$run" && mkdir -p "$run/internal/db"
  cp -r static config "$run/" && cp -r internal/db/migrations "$run/internal/db/"
  (cd "$run" && exec "$commit" >server.out 2>server.err) &
  server=$!
  local ready=""
  for _ in $(seq 1 300); do
    grep -q "Started global device status monitoring" "$run/server.err" 2>/dev/null && { ready=1; break; }
    sleep 0.1
  done
  [[ -n "$ready" ]] || { echo "$commit did not start" >&2; exit 1; }
  bench_seed_devices "$run/velmora.db" 1 "$devices"
  tok=$(bench_token)
  # One whole list, checked, before the measuring starts.
  local length
  length=$(curl -s -H "Authorization: Bearer $tok" http://127.0.0.1:8080/api/devices |
    python3 -c 'import json, sys; print(len(json.load(sys.stdin)["devices"]))')
  [[ "$length" == "$devices" ]] || { echo "$commit listed $length devices" >&2; exit 1; }
}

# The server's processor time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }

# rate CONNECTIONS: "lists/s processor-ms/list" over $seconds s (non-2xx
# answers fail the run). The processor time a list takes moves less with
# what else runs on the machine than the rate does.
rate() {
  local report before after
  before=$(cpu_ticks)
  report=$(wrk -t "$(( $1 < 4 ? $1 : 4 ))" -c "$1" -d "${seconds}s" --timeout 30s \
    -H "Authorization: Bearer $tok" http://127.0.0.1:8080/api/devices)
  if grep -q "Non-2xx" <<<"$report"; then echo "non-2xx answers: $report" >&2; exit 1; fi
  after=$(cpu_ticks)
  awk -v t="$(( after - before ))" -v hz="$(getconf CLK_TCK)" '
    /requests in/ { n = $1 }
    /Requests\/sec/ { r = $2 }
    END { printf "%s %.2f\n", r, t * 1000 / hz / n }' <<<"$report"
}

a=$(label "$1")
b=$(label "$2")
echo "GET /api/devices over $devices devices: $a against $b, $rounds rounds of ${seconds} s per count"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
results="$workdir/results"
: >"$results"
for round in $(seq 1 "$rounds"); do
  for commit in "$1" "$2"; do
    start_server "$commit"
    for connections in 4 16; do
      read -r r ms < <(rate "$connections")
      name=$(label "$commit")
      echo "$name $connections $r $ms" >>"$results"
      printf '  round %d %-9s %2d connections: %8.1f lists/s, %6.2f ms processor time a list\n' \
        "$round" "$name" "$connections" "$r" "$ms"
    done
    stop_server
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for connections in 4 16; do
  awk -v c="$connections" -v a="$a" -v b="$b" '
    function median(list, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
      return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    $2 == c && $1 == a { x[++na] = $3; xc[na] = $4 }
    $2 == c && $1 == b { y[++nb] = $3; yc[nb] = $4 }
    END { ma = median(x, na); mb = median(y, nb); ca = median(xc, na); cb = median(yc, nb)
          printf "%2d connections: %s %.1f lists/s, %s %.1f lists/s (medians): %.2fx; processor time a list %.2f ms and %.2f ms: %.2fx\n",
                 c, a, ma, b, mb, mb / ma, ca, cb, cb / ca }' "$results"
done
