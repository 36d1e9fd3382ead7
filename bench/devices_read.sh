#!/usr/bin/env bash
# GET /api/devices over N devices, median of R requests, with the status
# polling stopped and while every device is polled every 30 s. Stopped: the
# devices go into the file after start-up has read its inventory, so no poller
# runs for them. Polled: the same file at the next start, after one period.
# Everything else that runs with N devices (the topology simulator) runs in both.
#   path engine: the server's own echo requests; path program: the `ping`
#   program (server without CAP_NET_RAW) with a small C fake that answers at once.
# Usage: bench/devices_read.sh [devices] [requests] [engine|program]
# VELMORA_BENCH_BINARY names another server binary (build/velmora by default).
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
devices="${1:-10000}"
requests="${2:-20}"
path="${3:-engine}"
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$devices" "$requests" "$path"
fi
ip link set lo up
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
[[ -x build/velmora ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build --target velmora; }
workdir=$(mktemp -d)
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" "$workdir/fakebin" && cp -r internal/db/migrations "$workdir/internal/db/"
printf '#include <stdio.h>\nint main(int c, char** v) { printf("64 bytes from %%s: icmp_seq=1 ttl=64 time=0.05 ms\\n", v[c - 1]); return 0; }\n' >"$workdir/fake_ping.c"
cc -O2 -o "$workdir/fakebin/ping" "$workdir/fake_ping.c"
launcher=()
[[ $path == program ]] && launcher=(setpriv --inh-caps=-net_raw --bounding-set=-net_raw --)
binary="${VELMORA_BENCH_BINARY:-$PWD/build/velmora}"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT
start_server() {
  (cd "$workdir" && PATH="$workdir/fakebin:$PATH" VELMORA_JWT_SECRET=bench-signing-key \
     exec "${launcher[@]}" "$binary" >>server.out 2>>server.err) &
  server=$!
  for _ in $(seq 1 300); do curl -s -o /dev/null http://127.0.0.1:8080/ && return 0; sleep 0.1; done
  echo "server did not start" >&2; exit 1
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null || true; server=""; }
token() {
  curl -s -o /dev/null -X POST http://127.0.0.1:8080/api/auth/register \
    -H 'Content-Type: application/json' -d '{"username":"bench","password":"bench-pass"}'
  curl -s -X POST http://127.0.0.1:8080/api/auth/login -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-pass"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p'
}
median_read() {
  local t=$1
  for _ in $(seq 1 "$requests"); do
    curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $t" http://127.0.0.1:8080/api/devices
    sleep 1
  done | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] }'
}

start_server
grep -m1 "Status checks" "$workdir/server.err"
for _ in $(seq 1 300); do grep -q "Started global device status monitoring" "$workdir/server.err" && break; sleep 0.1; done
sqlite3 "$workdir/velmora.db" <<SQL
.timeout 5000
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $devices)
INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at)
SELECT 'bench-' || i, 'bench ' || i, 'radio', 'board_fpga',
       '127.' || (1 + i / 62500) || '.' || ((i / 250) % 250) || '.' || (i % 250 + 1), 'Unknown',
       strftime('%Y-%m-%d %H:%M:%f', 'now'), strftime('%Y-%m-%d %H:%M:%f', 'now')
FROM n;
SQL
t=$(token)
sleep 30  # the simulator's first passes over the new devices
idle=$(median_read "$t")
stop_server
start_server
t=$(token)
sleep 40  # start-up's inventory read, then one period of polls
polled=$(median_read "$t")
stop_server
echo "path=$path devices=$devices: GET /api/devices median polling stopped ${idle} s, polled ${polled} s ($(awk -v a="$polled" -v b="$idle" 'BEGIN { printf "%.2f", a / b }')x)"
echo "machine load (1/5/15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
