#!/usr/bin/env bash
# How long GET /api/devices/check-all-status takes, with the peak number of the
# server's child processes and threads while it runs, and how many devices it
# stored "Online" and "Offline", for:
#   10000 / 10000-silent: the server's own echo requests (it runs as root), to
#     10000 answering devices, or with net.ipv4.icmp_echo_ignore_all=1 set in
#     the namespace so that none answers;
#   program-1000 / program-10000-silent: the `ping` program (the server runs
#     without CAP_NET_RAW, ping_group_range closed), a fake first on its PATH
#     that answers at once, or waits 3 s for the addresses ending in 1 (a tenth).
# Every device has its own loopback address 127.0.x.y. The script runs itself
# in a network namespace of its own, so nothing leaves the loopback interface
# and port 8080 is its own.
# Usage: bench/check_all_status.sh [scenario...]
#   scenarios: 10000 10000-silent program-1000 program-10000-silent
# VELMORA_BENCH_BINARY names another server binary (build/velmora by default).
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
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
for tool in curl sqlite3 setpriv; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(10000 10000-silent program-1000 program-10000-silent)

binary="${VELMORA_BENCH_BINARY:-$PWD/build/velmora}"
root=$(mktemp -d)
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# A `ping` for which every address whose last number ends in 1 (a tenth of
# them here) stays silent for 3 s when told so; the rest answer at once.
mkdir -p "$root/fake-ping"
cat >"$root/fake-ping/ping" <<EOF
#!/bin/sh
for last in "\$@"; do :; done
case "\$last" in
  *1) [ -n "\$SILENT_TENTH" ] && { /bin/sleep 3; exit 1; };;
esac
echo "64 bytes from \$last: icmp_seq=1 ttl=64 time=0.05 ms"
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

# run NAME COUNT engine|program [silent]
run() {
  local name=$1 count=$2 path=$3 silent=${4:-}
  local work="$root/$name"
  mkdir -p "$work/internal/db"
  cp -r static config "$work/"
  cp -r internal/db/migrations "$work/internal/db/"
  local launcher=() expected="Status checks send ICMP echo requests from the server"
  if [[ $path == program ]]; then
    launcher=(setpriv --inh-caps=-net_raw --bounding-set=-net_raw --)
    expected="Status checks run the ping program"
  fi
  sysctl -qw net.ipv4.icmp_echo_ignore_all="$([[ $path == engine && -n $silent ]] && echo 1 || echo 0)"
  (cd "$work" && PATH="$root/fake-ping:$PATH" SILENT_TENTH="$silent" VELMORA_JWT_SECRET=bench-signing-key \
     exec "${launcher[@]}" "$binary" >server.out 2>server.err) &
  server=$!
  for _ in $(seq 1 200); do curl -s -o /dev/null http://127.0.0.1:8080/ && break; sleep 0.1; done
  grep -q "$expected" "$work/server.err" || { echo "the server serves another path" >&2; cat "$work/server.err" >&2; exit 1; }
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
  local stored
  stored=$(sqlite3 "$work/velmora.db" ".timeout 5000" \
    "SELECT 'stored Online ' || SUM(status = 'Online') || ', Offline ' || SUM(status = 'Offline') FROM devices")
  printf '%-21s %6d devices  %7.2f s  peak children %4d  peak threads %4d  %s  %s\n' \
    "$name" "$count" "$(awk "BEGIN { print $end - $start }")" "$children" "$threads" "$counts" "$stored"
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
}

for scenario in "${scenarios[@]}"; do
  case "$scenario" in
    10000) run engine-10000 10000 engine ;;
    10000-silent) run engine-silent-10000 10000 engine silent ;;
    program-1000) run program-1000 1000 program ;;
    program-10000-silent) run program-silent-10000 10000 program silent ;;
    *) echo "unknown scenario: $scenario" >&2; exit 2 ;;
  esac
done
echo "machine load (1/5/15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
