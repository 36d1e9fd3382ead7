#!/usr/bin/env bash
# How long GET /api/devices/check-all-status takes, with the peak number of the
# server's child processes (the `ping` runs) and threads while it runs, for:
#   1000 devices, real ping; 10000 devices, real ping; 10000 devices of which
#   a tenth do not answer (a `ping` first on the server's PATH that waits 3 s
#   for those and runs the real one for the rest).
# Every device has its own loopback address 127.0.x.y. The script runs itself
# in a network namespace of its own, so nothing leaves the loopback interface
# and port 8080 is its own.
# Usage: bench/check_all_status.sh [scenario...]   scenarios: 1000 10000 10000-silent
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${VELMORA_BENCH_IN_NAMESPACE:-}" != 1 ]]; then
  [[ -x build/velmora ]] || {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build --target velmora
  }
  exec env VELMORA_BENCH_IN_NAMESPACE=1 unshare -n bash "$0" "$@"
fi
ip link set lo up
for tool in curl sqlite3 ping; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
real_ping=$(command -v ping)
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(1000 10000 10000-silent)

binary="$PWD/build/velmora"
root=$(mktemp -d)
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# A `ping` for which every address whose last number ends in 1 (a tenth of
# them here) stays silent for 3 s.
mkdir -p "$root/fake-ping"
cat >"$root/fake-ping/ping" <<EOF
#!/bin/sh
for last in "\$@"; do :; done
case "\$last" in
  *1) /bin/sleep 3; exit 1;;
esac
exec $real_ping "\$@"
EOF
chmod +x "$root/fake-ping/ping"

# Peak child processes and threads of process $1 until the file $2 is gone,
# written to $3 as "children threads". Shell built-ins only, so the sampling
# starts no processes of its own.
sample() {
  local pid=$1 flag=$2 out=$3 peak_children=0 peak_threads=0 line rest n key value
  while [[ -e $flag ]]; do
    n=0
    for stat in /proc/[0-9]*/stat; do
      { read -r line <"$stat"; } 2>/dev/null || continue
      rest=${line##*) }
      read -r _ ppid _ <<<"$rest"
      [[ $ppid == "$pid" ]] && n=$((n + 1))
    done
    ((n > peak_children)) && peak_children=$n
    while read -r key value _; do
      if [[ $key == Threads: ]]; then ((value > peak_threads)) && peak_threads=$value; break; fi
    done <"/proc/$pid/status"
  done
  echo "$peak_children $peak_threads" >"$out"
}

run() {
  local name=$1 count=$2 path=$3
  local work="$root/$name"
  mkdir -p "$work/internal/db"
  cp -r static config "$work/"
  cp -r internal/db/migrations "$work/internal/db/"
  (cd "$work" && PATH="$path" VELMORA_JWT_SECRET=bench-signing-key exec "$binary" >server.out 2>server.err) &
  server=$!
  for _ in $(seq 1 200); do curl -s -o /dev/null http://127.0.0.1:8080/ && break; sleep 0.1; done
  # Past the start-up poll of the inventory (5 s), so that only the request pings.
  sleep 6
  curl -s -o /dev/null -X POST http://127.0.0.1:8080/api/auth/register \
    -H 'Content-Type: application/json' -d '{"username":"bench","password":"bench-pass"}'
  local token
  token=$(curl -s -X POST http://127.0.0.1:8080/api/auth/login -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-pass"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [[ -n "$token" ]] || { echo "login failed" >&2; exit 1; }
  sqlite3 "$work/velmora.db" <<SQL
.timeout 5000
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $count)
INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at)
SELECT 'bench-' || i, 'bench ' || i, 'radio', 'board_2.0_mesh',
       '127.0.' || (i / 250 + 1) || '.' || (i % 250 + 1), 'Offline',
       strftime('%Y-%m-%d %H:%M:%f', 'now'), strftime('%Y-%m-%d %H:%M:%f', 'now')
FROM n;
SQL
  local flag="$work/sampling"
  touch "$flag"
  sample "$server" "$flag" "$work/peaks" &
  local sampler=$!
  local start end
  start=$(date +%s.%N)
  curl -s --max-time 1800 -H "Authorization: Bearer $token" \
    http://127.0.0.1:8080/api/devices/check-all-status >"$work/reply.json"
  end=$(date +%s.%N)
  rm -f "$flag"
  wait "$sampler"
  local counts
  counts=$(sed -n 's/.*"offline":\([0-9]*\),"online":\([0-9]*\),"total":\([0-9]*\),"unknown":\([0-9]*\)}$/offline=\1 online=\2 total=\3 unknown=\4/p' "$work/reply.json")
  read -r children threads <"$work/peaks"
  printf '%-13s %6d devices  %7.2f s  peak children %4d  peak threads %4d  %s\n' \
    "$name" "$count" "$(awk "BEGIN { print $end - $start }")" "$children" "$threads" "$counts"
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
}

for scenario in "${scenarios[@]}"; do
  case "$scenario" in
    1000) run real-1000 1000 "$PATH" ;;
    10000) run real-10000 10000 "$PATH" ;;
    10000-silent) run silent-10000 10000 "$root/fake-ping:$PATH" ;;
    *) echo "unknown scenario: $scenario" >&2; exit 2 ;;
  esac
done
