#!/usr/bin/env bash
# Status polling of many devices: N devices ("board_fpga", each on its own
# 127.x.y.z address) are in the file at start; 5 s later start-up monitors them
# all, every 30 s each. Over the measuring window this prints, for every 30 s
# period, the share of devices whose `last_seen` was written within it (and how
# many are stored "Online"/"Offline"), the server's average CPU (its own and
# that of the children it reaped), peak resident memory and thread count, and
# the median time of GET /api/devices meanwhile.
#   path engine:  the server's own echo requests (it runs as root here);
#                 "silent" sets net.ipv4.icmp_echo_ignore_all=1 in the namespace.
#   path program: the `ping` program (the server runs without CAP_NET_RAW and
#                 the namespace's ping_group_range is closed), a small C fake
#                 first on its search path that answers at once ("reply") or
#                 waits 3 s and prints nothing ("silent").
# Usage: bench/status_poll.sh [reply|silent] [devices] [seconds] [engine|program]
# VELMORA_BENCH_BINARY names another server binary (build/velmora by default),
# for instance an older build measured side by side.
# VELMORA_BENCH_READS=apart leaves the reads of GET /api/devices out of the
# measuring window, whose CPU is then that of polling alone; they are made in
# one more period after it, with that period's CPU shown on its own line.
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-reply}"
reads="${VELMORA_BENCH_READS:-during}"
[[ "$reads" == during || "$reads" == apart ]] || { echo "VELMORA_BENCH_READS is during or apart" >&2; exit 2; }
devices="${2:-10000}"
window="${3:-300}"
path="${4:-engine}"
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$mode" "$devices" "$window" "$path"
fi
ip link set lo up
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
[[ -x build/velmora ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build --target velmora; }

workdir=$(mktemp -d)
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" "$workdir/fakebin" && cp -r internal/db/migrations "$workdir/internal/db/"
case "$mode" in
  reply) silent=0 ;;
  silent) silent=1 ;;
  *) echo "mode is reply or silent" >&2; exit 2 ;;
esac
launcher=()
case "$path" in
  engine) expected_line="Status checks send ICMP echo requests from the server"
          (( silent )) && sysctl -qw net.ipv4.icmp_echo_ignore_all=1 ;;
  program) expected_line="Status checks run the ping program"
           launcher=(setpriv --inh-caps=-net_raw --bounding-set=-net_raw --) ;;
  *) echo "path is engine or program" >&2; exit 2 ;;
esac
# The fake is a small C program, so that its own start-up (a shell takes
# milliseconds of CPU) does not dominate the cost.
cat >"$workdir/fake_ping.c" <<EOF2
#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[argc - 1] : "";
  if ($silent) { sleep(3); return 1; }
  printf("64 bytes from %s: icmp_seq=1 ttl=64 time=0.05 ms\n", address);
  return 0;
}
EOF2
cc -O2 -o "$workdir/fakebin/ping" "$workdir/fake_ping.c"
binary="${VELMORA_BENCH_BINARY:-$PWD/build/velmora}"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT

start_server() {
  (cd "$workdir" && PATH="$workdir/fakebin:$PATH" VELMORA_JWT_SECRET=bench-signing-key \
     exec "${launcher[@]}" "$binary" >server.out 2>server.err) &
  server=$!
  for _ in $(seq 1 300); do
    curl -s -o /dev/null http://127.0.0.1:8080/ && return 0
    sleep 0.1
  done
  echo "server did not start" >&2
  exit 1
}

# A first start creates the schema; the devices go in while it is down.
start_server
kill "$server"; wait "$server" 2>/dev/null || true; server=""
python3 - "$workdir/velmora.db" "$devices" <<'EOF2'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
count = int(sys.argv[2])
now = "2026-01-01 00:00:00+00:00"
rows = []
for i in range(count):
    ip = "127.%d.%d.%d" % (1 + i // 62500, (i // 250) % 250, i % 250 + 1)
    rows.append(("bench-%06d" % i, "bench device %d" % i, "radio", "board_fpga", ip, "Unknown", now, now))
db.executemany("INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
EOF2

start_server
grep -q "$expected_line" "$workdir/server.err" || { echo "the server serves another path:" >&2; cat "$workdir/server.err" >&2; exit 1; }
grep -m1 "Status checks" "$workdir/server.err"
curl -s -o /dev/null -X POST http://127.0.0.1:8080/api/auth/register \
  -H 'Content-Type: application/json' -d '{"username":"bench","password":"bench-pass"}'
token=$(curl -s -X POST http://127.0.0.1:8080/api/auth/login -H 'Content-Type: application/json' \
  -d '{"username":"bench","password":"bench-pass"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15, $16 + $17}' "/proc/$server/stat"; }
# CPU ticks of the server's threads named $1 (the echo engine, the status writer).
thread_ticks() {
  local sum=0 task
  for task in /proc/"$server"/task/*; do
    [[ "$(cat "$task/comm" 2>/dev/null)" == "$1" ]] || continue
    sum=$(( sum + $(sed 's/.*) //' "$task/stat" | awk '{print $12 + $13}') ))
  done
  echo "$sum"
}
sample_threads() {
  local threads
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$server/status")
  (( threads > max_threads )) && max_threads=$threads
  return 0
}
read_devices() {
  curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $token" \
    http://127.0.0.1:8080/api/devices >>"$workdir/reads"
}
for _ in $(seq 1 600); do
  grep -q "Started global device status monitoring for all devices" "$workdir/server.err" && break
  sleep 0.1
done
# One period for the first poll of every device.
sleep 30
read -r own0 children0 < <(cpu_ticks)
echo0=$(thread_ticks icmp-echo); writer0=$(thread_ticks status-writer)
t0=$(date +%s.%N)
max_threads=0
periods=$(( window / 30 ))
(( periods >= 1 )) || periods=1
: >"$workdir/reads"
worst=100
for p in $(seq 1 "$periods"); do
  start_text=$(date -u +"%Y-%m-%d %H:%M:%S")
  end=$(( $(date +%s) + 30 ))
  while (( $(date +%s) < end )); do
    sample_threads
    [[ "$reads" == during ]] && read_devices
    sleep 2
  done
  read -r fresh online offline < <(sqlite3 "$workdir/velmora.db" ".timeout 5000" \
    "SELECT SUM(last_seen >= '$start_text'), SUM(status = 'Online'), SUM(status = 'Offline') FROM devices" | tr '|' ' ')
  share=$(awk -v f="$fresh" -v n="$devices" 'BEGIN { printf "%.2f", 100 * f / n }')
  echo "period $p: fresh last_seen $fresh of $devices ($share%), stored Online $online, Offline $offline"
  worst=$(awk -v a="$worst" -v b="$share" 'BEGIN { print (b < a) ? b : a }')
done
read -r own1 children1 < <(cpu_ticks)
echo1=$(thread_ticks icmp-echo); writer1=$(thread_ticks status-writer)
t1=$(date +%s.%N)
if [[ "$reads" == apart ]]; then
  end=$(( $(date +%s) + 30 ))
  while (( $(date +%s) < end )); do
    sample_threads
    read_devices
    sleep 2
  done
  read -r own2 children2 < <(cpu_ticks)
  t2=$(date +%s.%N)
fi
hwm=$(awk '/^VmHWM:/ {print $2, $3}' "/proc/$server/status")
kill "$server"; wait "$server" 2>/dev/null || true; server=""

echo "path=$path mode=$mode devices=$devices periods=$periods (30 s each)"
echo "worst period: $worst% fresh"
awk -v own="$((own1 - own0))" -v kids="$((children1 - children0))" -v hz="$ticks" -v t0="$t0" -v t1="$t1" \
  'BEGIN { printf "server CPU: %.3f cores own, %.3f cores in reaped children, %.3f in all\n", own / hz / (t1 - t0), kids / hz / (t1 - t0), (own + kids) / hz / (t1 - t0) }'
awk -v e="$((echo1 - echo0))" -v w="$((writer1 - writer0))" -v hz="$ticks" -v t0="$t0" -v t1="$t1" \
  'BEGIN { printf "of which the echo engine thread %.3f cores, the status writer thread %.3f cores\n", e / hz / (t1 - t0), w / hz / (t1 - t0) }'
echo "peak resident memory (VmHWM): $hwm"
echo "threads (max sampled): $max_threads"
if [[ "$reads" == apart ]]; then
  echo "the window above held no GET /api/devices; they were made in one more period after it:"
  awk -v c="$((own2 + children2 - own1 - children1))" -v hz="$ticks" -v t1="$t1" -v t2="$t2" \
    'BEGIN { printf "server CPU in that period: %.3f cores in all\n", c / hz / (t2 - t1) }'
fi
sort -n "$workdir/reads" | awk '{ a[NR] = $1 } END { printf "GET /api/devices while polled: median %.3f s over %d requests\n", a[int((NR + 1) / 2)], NR }'
echo "machine load (1/5/15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
