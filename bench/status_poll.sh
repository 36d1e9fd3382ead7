#!/usr/bin/env bash
# Status polling of many devices: N devices ("board_fpga", each on its own
# 127.x.y.z address) are in the file at start; 5 s later start-up monitors them
# all, every 30 s each. A fake `ping` first on the server's search path either
# answers at once with a "ttl=" line ("reply") or waits 3 s and prints nothing
# ("silent"); it records the time of each run. Over the measuring window this
# prints the server's average CPU (its own, and that of the children it
# reaped), peak resident memory, thread count, and how far the polls of each
# device stray from its 30 s grid.
# Usage: bench/status_poll.sh [reply|silent] [devices] [seconds]
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-reply}"
devices="${2:-10000}"
window="${3:-300}"
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$mode" "$devices" "$window"
fi
ip link set lo up
[[ -x build/velmora ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build --target velmora; }

workdir=$(mktemp -d)
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" "$workdir/fakebin" && cp -r internal/db/migrations "$workdir/internal/db/"
runs="$workdir/ping-runs.log"
case "$mode" in
  reply) silent=0 ;;
  silent) silent=1 ;;
  *) echo "mode is reply or silent" >&2; exit 2 ;;
esac
# The fake is a small C program, so that its own start-up (a shell takes
# milliseconds of CPU) neither dominates the cost nor blurs the poll times.
cat >"$workdir/fake_ping.c" <<EOF
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[argc - 1] : "";
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char line[128];
  int n = snprintf(line, sizeof line, "%lld.%09ld %s\n", (long long)now.tv_sec, now.tv_nsec, address);
  int fd = open("$runs", O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) { if (write(fd, line, n) < 0) {} close(fd); }
  if ($silent) { sleep(3); return 1; }
  printf("64 bytes from %s: icmp_seq=1 ttl=64 time=0.05 ms\n", address);
  return 0;
}
EOF
cc -O2 -o "$workdir/fakebin/ping" "$workdir/fake_ping.c"
binary="$PWD/build/velmora"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  [[ -n "${VELMORA_BENCH_KEEP:-}" ]] && cp "$runs" "$VELMORA_BENCH_KEEP"; rm -rf "$workdir"
}
trap cleanup EXIT

start_server() {
  (cd "$workdir" && PATH="$workdir/fakebin:$PATH" VELMORA_JWT_SECRET=bench-signing-key \
     exec "$binary" >server.out 2>server.err) &
  server=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null http://127.0.0.1:8080/ && return 0
    sleep 0.1
  done
  echo "server did not start" >&2
  exit 1
}

# A first start creates the schema; the devices go in while it is down.
start_server
kill "$server"; wait "$server" 2>/dev/null || true; server=""
python3 - "$workdir/velmora.db" "$devices" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
count = int(sys.argv[2])
now = "2026-01-01 00:00:00+00:00"
rows = []
for i in range(count):
    ip = "127.%d.%d.%d" % (1 + i // 62500, (i // 250) % 250, i % 250 + 1)
    rows.append(("bench-%05d" % i, "bench device %d" % i, "radio", "board_fpga", ip, "Offline", now, now))
db.executemany("INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
EOF
: >"$runs"

start_server
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15, $16 + $17}' "/proc/$server/stat"; }
# Measured from 5 s after the global start: every device's first poll is done.
for _ in $(seq 1 300); do
  grep -q "Started global device status monitoring for all devices" "$workdir/server.err" && break
  sleep 0.1
done
sleep 5
read -r own0 children0 < <(cpu_ticks)
t0=$(date +%s.%N)
max_threads=0
end=$(( $(date +%s) + window ))
while (( $(date +%s) < end )); do
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$server/status")
  (( threads > max_threads )) && max_threads=$threads
  sleep 1
done
read -r own1 children1 < <(cpu_ticks)
t1=$(date +%s.%N)
hwm=$(awk '/^VmHWM:/ {print $2, $3}' "/proc/$server/status")
kill "$server"; wait "$server" 2>/dev/null || true; server=""

echo "mode=$mode devices=$devices window=${window}s"
awk -v own="$((own1 - own0))" -v kids="$((children1 - children0))" -v hz="$ticks" -v t0="$t0" -v t1="$t1" \
  'BEGIN { printf "server CPU: %.3f cores own, %.3f cores in reaped children (ping)\n", own / hz / (t1 - t0), kids / hz / (t1 - t0) }'
echo "peak resident memory (VmHWM): $hwm"
echo "threads (max sampled): $max_threads"
python3 - "$runs" "$t0" "$t1" "$devices" <<'EOF'
import sys, collections
runs, t0, t1, devices = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
times = collections.defaultdict(list)
for line in open(runs):
    stamp, _, ip = line.strip().partition(" ")
    times[ip].append(float(stamp))
strays, per_device, gaps = [], [], 0
for ip, seq in times.items():
    seq.sort()
    first = seq[0]  # the poll at the global start anchors the grid
    inside = [t for t in seq if t0 <= t <= t1]
    per_device.append(len(inside))
    for t in seq[1:]:
        k = round((t - first) / 30)
        strays.append(abs(t - (first + 30 * k)))
    gaps += sum(1 for a, b in zip(seq, seq[1:]) if b - a > 31)
strays.sort()
expected = (t1 - t0) / 30
print("devices polled: %d of %d; polls per device in window: min %d, max %d (expected about %.1f)"
      % (len(times), devices, min(per_device or [0]), max(per_device or [0]), expected))
print("gaps over 31 s between polls of one device: %d" % gaps)
if strays:
    pick = lambda q: strays[min(len(strays) - 1, int(q * len(strays)))]
    print("stray from the 30 s grid: median %.3f s, p99 %.3f s, max %.3f s" % (pick(0.5), pick(0.99), strays[-1]))
EOF
