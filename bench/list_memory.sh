#!/usr/bin/env bash
# The server's memory while it answers the list routes at fleet size: for each
# route a freshly started server over the same seeded file, one request, then
# 16 at once; the peak resident memory (VmHWM, reset before each) above what
# the server held just before, against the size of one reply; the 16 once
# more when the workers and connections that the first 16 started are there.
# Every reply is checked whole: curl's transfer ended cleanly and the text
# parses as JSON with the list length seeded.
# Seeded (127.x addresses, every device polled for its status as always):
# N nodes, N topology nodes and N topology links; for device 1 N monitor
# alerts, N DRPR messages (one report), N journal entries and, for its own
# list, N monitor samples of the last hour; then, for the lists of devices,
# N "board_fpga" devices and one group without members (all N available).
# The built-in simulator runs in the server as always (every 30 s).
# Usage: bench/list_memory.sh [N] [routes...]   (default 20000, every route)
# VELMORA_BENCH_ROUNDS: rounds of 16 at once per route (default 2).
# VELMORA_BENCH_BINARY names another server binary (build/velmora by default).
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-20000}"
rounds="${VELMORA_BENCH_ROUNDS:-2}"
shift || true
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$count" "$@"
fi
ip link set lo up
binary="${VELMORA_BENCH_BINARY:-$PWD/build/velmora}"
[[ -x "$binary" ]] || { echo "no server binary at $binary" >&2; exit 1; }
export VELMORA_JWT_SECRET=bench-signing-key
# route|python expression of the parsed reply `r` that gives the list length
all_routes=(
  "/api/nodes|len(r['nodes'])"
  "/api/devices|len(r['devices'])"
  "/api/topology|len(r['nodes']) + len(r['links'])"
  "/api/devices/monitor/all|len(r['devices'])"
  "/api/devices/1/monitor|len(r)"
  "/api/devices/1/alerts|len(r)"
  "/api/devices/1/debug/drpr/messages?limit=-1|len(r['messages'])"
  "/api/devices/1/logs?limit=-1|len(r['logs'])"
  "/api/groups/1/available-devices|len(r['devices'])"
)
routes=("$@")
[[ ${#routes[@]} -gt 0 ]] || routes=("${all_routes[@]%%|*}")

source bench/serve.sh
workdir=$(mktemp -d)
server=""
trap 'stop_server; rm -rf "$workdir"' EXIT
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" "$workdir/replies" && cp -r internal/db/migrations "$workdir/internal/db/"
start_server() {
  : >"$workdir/server.err"
  (cd "$workdir" && exec "$binary" >>server.out 2>>server.err) &
  server=$!
  for _ in $(seq 1 300); do
    curl -s -o /dev/null http://127.0.0.1:8080/ && return 0
    sleep 0.1
  done
  echo "server did not start" >&2; exit 1
}
wait_log() {
  for _ in $(seq 1 600); do
    grep -q "$1" "$workdir/server.err" && return 0
    sleep 0.1
  done
  echo "no \"$1\" in the log" >&2; exit 1
}
rss_kb() { awk "/^$1:/ {print \$2}" "/proc/$server/status"; }
length_of() {  # the python expression of a route
  local route
  for route in "${all_routes[@]}"; do
    [[ "${route%%|*}" == "$1" ]] && { echo "${route#*|}"; return; }
  done
  echo "len(r)"
}
# measure COUNT PATH [LABEL]: COUNT requests at once; prints the growth and checks the replies
measure() {
  local at_once="$1" path="$2" label="${3:-}" idle peak size bad=0
  rm -f "$workdir"/replies/*
  sync
  idle=$(rss_kb VmRSS)
  echo 5 >"/proc/$server/clear_refs"  # the peak restarts from now
  local pids=()
  for i in $(seq 1 "$at_once"); do
    (curl -sS -o "$workdir/replies/$i.json" -H "Authorization: Bearer $tok" \
       "http://127.0.0.1:8080$path" 2>"$workdir/replies/$i.err"; echo $? >"$workdir/replies/$i.rc") &
    pids+=($!)
  done
  wait "${pids[@]}"
  peak=$(rss_kb VmHWM)
  size=$(stat -c %s "$workdir/replies/1.json")
  local expression
  expression=$(length_of "$path")
  for i in $(seq 1 "$at_once"); do
    if [[ "$(cat "$workdir/replies/$i.rc")" != 0 ]] ||
       ! python3 -c "import json, sys; r = json.load(open(sys.argv[1])); sys.exit(0 if ($expression) >= $count else 1)" \
         "$workdir/replies/$i.json"; then
      bad=$((bad + 1))
    fi
  done
  awk -v c="$at_once" -v i="$idle" -v p="$peak" -v s="$size" -v bad="$bad" -v path="$path" -v l="$label" 'BEGIN {
    printf "  %-45s %2d at once%-6s: reply %.2f MB, idle %.1f MB, peak %.1f MB, +%.1f MB = %.2f x one reply; %s\n",
           path, c, l, s / 1e6, i / 1024, p / 1024, (p - i) / 1024, (p - i) * 1024 / s,
           bad == 0 ? "every reply whole" : bad " replies not whole" }'
}

echo "list routes over $count records each; binary $binary"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
start_server
wait_log "Started global device status monitoring"  # over an empty inventory
stop_server
now=$(date '+%Y-%m-%d %H:%M:%S')
sqlite3 "$workdir/velmora.db" <<SQL
.timeout 5000
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO nodes (created_at, updated_at, node_id, name, type, ip, status, last_seen,
                   signal_strength, location, config, description)
SELECT '2026-12-16 10:00:00+08:00', '2026-12-16 10:00:01.25+08:00', printf('node-%05d', i),
       printf('node <%d> & co', i), 'relay', printf('127.%d.%d.%d', 1 + i / 62500, i / 250 % 250, 1 + i % 250),
       CASE WHEN i % 3 THEN 'online' ELSE 'offline' END, NULL, -(i % 50) * 1.5, 'site ' || (i % 17), '',
       'bench node'
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO topology_nodes (device_id, name, type, status, signal_strength, snr, x, y, created_at, updated_at)
SELECT 100000 + i, printf('tnode %d', i), 'relay', 'online', -(i % 50) * 1.5, (i % 40) * 0.25,
       i % 997 * 1.5, i % 991 * 2.25, '2026-12-16 10:00:00+08:00', '2026-12-16 10:00:01.25+08:00'
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO topology_links (source_id, target_id, signal_strength, snr, created_at, updated_at)
SELECT i, i % $count + 1, -(i % 50) * 1.5, (i % 40) * 0.25, '2026-12-16 10:00:00+08:00',
       '2026-12-16 10:00:01.25+08:00'
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO monitor_alerts (device_id, type, level, message, value, threshold, status, created_at, updated_at)
SELECT 1, 'high_cpu', 'warning', 'CPU usage is high', 90 + i % 10, 80, 'active',
       datetime('$now', printf('-%d seconds', i)), '$now'
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO drpr_messages (device_id, timestamp, port_index, cell_index, earfcn, cell_id, rssi, pathloss,
                           rsrp, rsrq, ul_earfcn, snr, distance, tx_power, dl_throughput, ul_throughput,
                           dlsch_error, dlsch_error_per, mcs, rb_num, wide_cqi, max_snr, min_snr,
                           dl_total_tbs_grnti, raw_message, created_at, updated_at)
SELECT 1, '$now', 0, i % 4, 38950, 100 + i % 50, '-70', 90, '-85', '-10', '39150', '20', 1000 + i, '23',
       1000 + i, 500 + i, 0, 0, 20, 50, 12, '25', '15', 3000 + i,
       printf('^DRPR: 0,%d,38950,%d,-70,90,-85,-10,39150,20,%d,23', i % 4, 100 + i % 50, 1000 + i),
       '$now', '$now'
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO device_logs (device_id, type, message, level, created_at)
SELECT 1, 'at_command', printf('AT command executed: AT^DRPR=2 (%d)', i), 'info', '$now'
FROM n;
INSERT INTO groups (group_id, name, description, created_at, updated_at)
VALUES ('g-1', 'bench group', 'no members', '$now', '$now');
SQL

seed_samples() {
  sqlite3 "$workdir/velmora.db" <<SQL
.timeout 5000
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO monitor_data (created_at, updated_at, device_id, type, ip, earfcn, rsrp, snr, distance,
                          timestamp, cpu_usage, memory_usage, disk_usage, network_in, network_out,
                          temperature, signal_quality)
SELECT datetime('$now', printf('-%d seconds', i % 3000)), '$now', 1, 'radio', '127.1.0.2', 38950 + i % 7,
       -80.5 - i % 20, 10.25 + i % 9, 1000 + i, '$now', i % 100, i % 90, i % 80, i * 1.5, i * 2.5,
       40 + i % 30, i % 100
FROM n;
SQL
}

# Device 1 alone for the lists of other records: N devices keep the status
# pollers and the simulator (three requests per device every 30 s) busy, and
# their memory varies by more than these lists take. The N devices go in for
# the lists of devices. The samples are taken out again then: the all-devices
# summary reads each device's samples with a scan of the whole table, which
# over N samples and N devices takes hours.
fleet_routes=" /api/devices /api/devices/monitor/all /api/groups/1/available-devices "
ordered=()
for path in "${routes[@]}"; do
  [[ "$fleet_routes" == *" $path "* || "$path" == /api/devices/1/monitor ]] || ordered+=("$path")
done
for path in "${routes[@]}"; do [[ "$path" != /api/devices/1/monitor ]] || ordered+=("$path"); done
for path in "${routes[@]}"; do [[ "$fleet_routes" != *" $path "* ]] || ordered+=("$path"); done
bench_seed_devices "$workdir/velmora.db" 1 1
state=few
for path in "${ordered[@]}"; do
  if [[ "$path" == /api/devices/1/monitor && $state == few ]]; then
    seed_samples
    state=samples
  fi
  if [[ "$fleet_routes" == *" $path "* && $state != fleet ]]; then
    sqlite3 "$workdir/velmora.db" "DELETE FROM monitor_data;"
    bench_seed_devices "$workdir/velmora.db" 2 "$count"
    state=fleet
  fi
  echo " ($(sqlite3 "$workdir/velmora.db" 'SELECT count(*) FROM devices') devices stored)"
  start_server
  # Measured once the status pollers of every device run and the
  # simulator's first pass has begun.
  wait_log "Started global device status monitoring"
  sleep 10
  tok=$(bench_token)
  measure 1 "$path"
  measure 16 "$path"
  # Again, with the workers and database connections of the first 16 in place.
  for _ in $(seq 2 "$rounds"); do measure 16 "$path" " again"; done
  stop_server
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
