#!/usr/bin/env bash
# Large replies over loopback, request to last byte as curl sees it:
#  1. GET /api/devices over 10,000 devices (127.x addresses), first with the
#     status pollers off (the devices go in after start-up has looked for
#     devices to poll), then with them on (the devices are there at start).
#  2. GET /api/topology/graph over 1,000 devices (254 "board_2.0_mesh", 707
#     "board_1.0_star", 39 "board_fpga" of which 2 Offline): the simulator's
#     full mesh and star, 65,674 links, 131,348 link directions; the server's
#     peak resident memory during one request above what it held before.
#  3. The same over 600 mesh devices (359,400 links): one request, then 4 at once.
#  4. Boards that answer without end or far too much, one exchange each: an
#     endless AT reply on each transport, 64 MiB of header lines, an endless
#     login page, and a configuration sync against a board that answers
#     4 MiB a command; the server's peak memory above what it held before,
#     what its process log and its database grew by, and how long it took.
# The built-in simulator runs in the server as always (every 30 s).
# Usage: bench/large_replies.sh [runs] [parts]   (default 21; parts: any of
# "list pollers graph mesh boards", default all; "pollers" starts 10,000 status pollers)
# VELMORA_BENCH_BINARY names another server binary (build/velmora by default).
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-21}"
parts="${2:-list pollers graph mesh boards}"
want() { [[ " $parts " == *" $1 "* ]]; }
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
cmake --build build --target velmora >/dev/null
if [[ " $parts " == *" boards "* ]]; then cmake --build build --target fake_board_server >/dev/null; fi

binary="${VELMORA_BENCH_BINARY:-$PWD/build/velmora}"
export VELMORA_JWT_SECRET=bench-signing-key
workdir=""
server=""
stop_server() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=""
}
boards=()
stop_boards() {
  for pid in "${boards[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  boards=()
}
cleanup() { stop_server; stop_boards; [[ -z "$workdir" ]] || rm -rf "$workdir"; }
trap cleanup EXIT

fresh_workdir() {
  [[ -z "$workdir" ]] || rm -rf "$workdir"
  workdir=$(mktemp -d)
  cp -r static config "$workdir/"
  mkdir -p "$workdir/internal/db" && cp -r internal/db/migrations "$workdir/internal/db/"
}
start_server() {
  : >"$workdir/server.err"
  (cd "$workdir" && exec "$binary" >>server.out 2>>server.err) &
  server=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null http://127.0.0.1:8080/ && return 0
    sleep 0.1
  done
  echo "server did not start" >&2; exit 1
}
wait_log() {  # wait_log TEXT: up to 60 s for a line of the server's log
  for _ in $(seq 1 600); do
    grep -q "$1" "$workdir/server.err" "$workdir/server.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no \"$1\" in the log" >&2; exit 1
}
token() {
  curl -s -o /dev/null -X POST http://127.0.0.1:8080/api/auth/register \
    -H 'Content-Type: application/json' -d '{"username":"bench","password":"bench-pass"}'
  curl -s -X POST http://127.0.0.1:8080/api/auth/login -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-pass"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p'
}
rss_kb() { awk "/^$1:/ {print \$2}" "/proc/$server/status"; }
# time_get PATH: $runs requests one after another; prints the median and the
# spread of the time to the last byte, and the body size.
time_get() {
  local path="$1" times size
  times=$(for _ in $(seq 1 "$runs"); do
    curl -s -o /dev/null -H "Authorization: Bearer $tok" -w '%{time_total} %{size_download}\n' \
      "http://127.0.0.1:8080$path"
  done)
  size=$(echo "$times" | tail -1 | cut -d' ' -f2)
  echo "$times" | cut -d' ' -f1 | sort -n | awk -v size="$size" -v path="$path" '
    { t[NR] = $1 * 1000 }
    END { printf "  GET %s: %d runs, median %.1f ms (min %.1f, max %.1f), %d bytes, %.0f MB/s at the median\n",
          path, NR, t[int((NR + 1) / 2)], t[1], t[NR], size, size / t[int((NR + 1) / 2)] / 1000 }'
}
# peak_get COUNT PATH: COUNT requests at once; the server's peak resident
# memory while they ran, above what it held just before.
peak_get() {
  local count="$1" path="$2" idle peak size
  sync
  idle=$(rss_kb VmRSS)
  echo 5 >"/proc/$server/clear_refs"  # the peak restarts from now
  for _ in $(seq 1 "$count"); do
    curl -s -o /dev/null -H "Authorization: Bearer $tok" -w '%{size_download}\n' \
      "http://127.0.0.1:8080$path" >"$workdir/size.$_" &
  done
  wait $(jobs -p | grep -v "^$server\$") 2>/dev/null || true
  peak=$(rss_kb VmHWM)
  size=$(cat "$workdir/size.1")
  awk -v c="$count" -v i="$idle" -v p="$peak" -v s="$size" 'BEGIN {
    printf "  %d at once: idle %.1f MB, peak %.1f MB, +%.1f MB = %.2f times one reply (%.1f MB)\n",
           c, i / 1024, p / 1024, (p - i) / 1024, (p - i) * 1024 / s, s / 1e6 }'
}
devices_sql() {  # devices_sql COUNT BOARD_CASE STATUS_CASE: 127.x addresses, some radio values
  cat <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
INSERT INTO devices (node_id, name, type, board_type, ip, status, signal_strength, snr, rssi1,
                     rssi2, snr1, snr2, noise_level1, noise_level2, airtime, data_rate, distance,
                     location, config, description, last_seen, created_at, updated_at)
SELECT printf('dev-%05d', i), printf('device <%d> & co', i), 'radio', $2,
       printf('127.%d.%d.%d', 1 + i / 62500, i / 250 % 250, 1 + i % 250), $3,
       -(i % 50) * 1.5, (i % 40) * 0.25, -60 - i % 30, -61.5 - i % 7, 10 + (i % 9) * 0.1, 0,
       'Green', 'Yellow', i % 100, 54.5 + i % 3, 100 + i % 900, 'site ' || (i % 17), '',
       'bench device', '2026-12-16 10:00:00.5+08:00', '2026-12-16 10:00:00+08:00',
       '2026-12-16 10:00:01.25+08:00'
FROM n;
SQL
}
links_sql() {  # the simulator's links: mesh devices all with each other, the star hub with each spoke
  cat <<'SQL'
INSERT INTO device_links (created_at, updated_at, source_device_id, target_device_id,
                          signal_strength, snr, distance, rssi1, rssi2, snr1, snr2,
                          noise_level1, noise_level2, airtime, data_rate, status)
SELECT '2026-12-16 10:00:00+08:00', '2026-12-16 10:00:00+08:00', s.id, t.id, 0, s.snr, s.distance,
       s.rssi1, s.rssi2, s.snr1, s.snr2, s.noise_level1, s.noise_level2, s.airtime, s.data_rate, 'active'
FROM devices s JOIN devices t ON s.id != t.id
WHERE s.board_type = 'board_2.0_mesh' AND t.board_type = 'board_2.0_mesh'
ORDER BY s.id, t.id;
INSERT INTO device_links (created_at, updated_at, source_device_id, target_device_id,
                          signal_strength, snr, distance, rssi1, rssi2, snr1, snr2,
                          noise_level1, noise_level2, airtime, data_rate, status)
SELECT '2026-12-16 10:00:00+08:00', '2026-12-16 10:00:00+08:00', a.id, b.id, 0, a.snr, a.distance,
       a.rssi1, a.rssi2, a.snr1, a.snr2, a.noise_level1, a.noise_level2, a.airtime, a.data_rate, 'active'
FROM (SELECT s.id AS sid, h.id AS hid FROM devices s,
        (SELECT min(id) AS id FROM devices WHERE board_type = 'board_1.0_star') h
      WHERE s.board_type = 'board_1.0_star' AND s.id != h.id) p
JOIN devices a ON a.id IN (p.sid, p.hid) JOIN devices b ON b.id IN (p.sid, p.hid) AND b.id != a.id
ORDER BY p.sid, a.id != p.hid;
SQL
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

if want list || want pollers; then
echo "1. GET /api/devices, 10,000 devices"
fresh_workdir
start_server
wait_log "Started global device status monitoring"  # over an empty inventory
devices_sql 10000 "'board_fpga'" "'Online'" | sqlite3 "$workdir/velmora.db"
tok=$(token)
if want list; then
echo " status pollers off (load $(cut -d' ' -f1 /proc/loadavg)):"
time_get /api/devices
peak_get 1 /api/devices
fi
stop_server
fi
if want pollers; then
start_server
wait_log "Started global device status monitoring"
tok=$(token)
sleep 5  # a first round of polls is under way
echo " status pollers on for 10,000 devices (load $(cut -d' ' -f1 /proc/loadavg)):"
time_get /api/devices
peak_get 1 /api/devices
stop_server
fi

if want graph; then
echo "2. GET /api/topology/graph, 1,000 devices, 65,674 links (131,348 directions)"
fresh_workdir
start_server
stop_server
devices_sql 254 "'board_2.0_mesh'" "'Online'" | sqlite3 "$workdir/velmora.db"
devices_sql 707 "'board_1.0_star'" "'Online'" | sed 's/dev-%05d/star-%05d/' | sqlite3 "$workdir/velmora.db"
devices_sql 39 "'board_fpga'" "CASE WHEN i <= 2 THEN 'Offline' ELSE 'Online' END" |
  sed 's/dev-%05d/fpga-%05d/' | sqlite3 "$workdir/velmora.db"
links_sql | sqlite3 "$workdir/velmora.db"
echo "  live links: $(sqlite3 "$workdir/velmora.db" 'SELECT count(*) FROM device_links WHERE deleted_at IS NULL')"
start_server
tok=$(token)
echo " (load $(cut -d' ' -f1 /proc/loadavg))"
time_get /api/topology/graph
peak_get 1 /api/topology/graph
stop_server
fi

if want mesh; then
echo "3. GET /api/topology/graph, 600 mesh devices, 359,400 links"
fresh_workdir
start_server
stop_server
devices_sql 600 "'board_2.0_mesh'" "'Online'" | sqlite3 "$workdir/velmora.db"
links_sql | sqlite3 "$workdir/velmora.db"
echo "  live links: $(sqlite3 "$workdir/velmora.db" 'SELECT count(*) FROM device_links WHERE deleted_at IS NULL')"
start_server
tok=$(token)
echo " (load $(cut -d' ' -f1 /proc/loadavg))"
runs=5 time_get /api/topology/graph
peak_get 1 /api/topology/graph
peak_get 4 /api/topology/graph
fi
if want boards; then
echo "4. Boards that answer without end or far too much"
fresh_workdir
start_server
tok=$(token)
# start_board IP OPTIONS...: a fake board of tests/tools on IP, port 80.
start_board() {
  local ip="$1"; shift
  "$PWD/build/tests/fake_board_server" --ip "$ip" "$@" >"$workdir/board.$ip" 2>&1 &
  boards+=($!)
  for _ in $(seq 1 100); do grep -q '^ready' "$workdir/board.$ip" && return 0; sleep 0.05; done
  echo "fake board $ip did not start" >&2; exit 1
}
# add_device NODE BOARD_TYPE IP: the device, marked Online; prints its id.
add_device() {
  local id
  id=$(curl -s -X POST http://127.0.0.1:8080/api/devices -H "Authorization: Bearer $tok" \
    -H 'Content-Type: application/json' \
    -d "{\"node_id\":\"$1\",\"name\":\"$1\",\"type\":\"radio\",\"board_type\":\"$2\",\"ip\":\"$3\"}" |
    sed -n 's/.*"device":{"ID":\([0-9]*\).*/\1/p')
  curl -s -o /dev/null -X PUT "http://127.0.0.1:8080/api/devices/$id/status" \
    -H "Authorization: Bearer $tok" -H 'Content-Type: application/json' -d '{"status":"Online"}'
  echo "$id"
}
db_bytes() { cat "$workdir"/velmora.db "$workdir"/velmora.db-wal 2>/dev/null | wc -c; }
# exchange LABEL PATH BODY: one request; the server's peak above idle, the
# growth of its process log and database, the time, and the reply's start.
exchange() {
  local label="$1" path="$2" body="$3" idle peak err0 err1 db0 db1 t0 t1 reply
  sync
  idle=$(rss_kb VmRSS)
  echo 5 >"/proc/$server/clear_refs"
  err0=$(stat -c %s "$workdir/server.err"); db0=$(db_bytes)
  t0=$(date +%s.%N)
  reply=$(curl -s -X POST "http://127.0.0.1:8080$path" -H "Authorization: Bearer $tok" \
    -H 'Content-Type: application/json' -d "$body" | head -c 150)
  t1=$(date +%s.%N)
  peak=$(rss_kb VmHWM)
  sleep 1  # the last rows and lines are written
  err1=$(stat -c %s "$workdir/server.err"); db1=$(db_bytes)
  awk -v l="$label" -v i="$idle" -v p="$peak" -v e=$((err1 - err0)) -v d=$((db1 - db0)) \
      -v t0="$t0" -v t1="$t1" 'BEGIN {
    printf "  %s: %.2f s, server +%.1f MB above idle (%.1f MB), process log +%d bytes, db +%d bytes\n",
           l, t1 - t0, (p - i) / 1024, i / 1024, e, d }'
  echo "    reply: $reply"
}
start_board 127.0.0.71 --endless POST /atservice.fcgi 200 '{"retcode":1,"msg":"'
start_board 127.0.0.72 --endless POST /boafrm/formAtcmdProcess 200 '^DGMR: '
start_board 127.0.0.73 --endless POST /boafrm/formAtcmdProcess 200 '^DGMR: '
start_board 127.0.0.74 --header-flood POST /boafrm/formAtcmdProcess $((64 << 20))
start_board 127.0.0.75 --header-flood POST /atservice.fcgi $((64 << 20))
start_board 127.0.0.76 --endless POST /login 401 '<html>'
start_board 127.0.0.77 --default-size $((4 << 20))
start_board 127.0.0.78 --default-size $((4 << 20))
echo " (load $(cut -d' ' -f1 /proc/loadavg))"
id=$(add_device endless-json board_2.0_mesh 127.0.0.71)
exchange "endless AT reply, 2.0 JSON transport" "/api/devices/$id/at" '{"command":"AT^DGMR?"}'
id=$(add_device endless-form board_1.0_mesh 127.0.0.72)
exchange "endless AT reply, standard form transport" "/api/devices/$id/at" '{"command":"AT^DGMR?"}'
id=$(add_device endless-raw board_1.0_star 127.0.0.73)
exchange "endless AT reply, 1.0-star raw TCP" "/api/devices/$id/at" '{"command":"AT^DGMR?"}'
id=$(add_device headers-raw board_1.0_star 127.0.0.74)
exchange "64 MiB of header lines, 1.0-star raw TCP" "/api/devices/$id/at" '{"command":"AT^DGMR?"}'
id=$(add_device headers-json board_2.0_mesh 127.0.0.75)
exchange "64 MiB of header lines, 2.0 JSON transport" "/api/devices/$id/at" '{"command":"AT^DGMR?"}'
id=$(add_device login-page board_1.0_mesh 127.0.0.76)
exchange "endless login page" "/api/devices/$id/login" '{"username":"admin","password":"wrong"}'
id=$(add_device big-star board_1.0_star 127.0.0.77)
exchange "sync, 1.0 star board answering 4 MiB a command" "/api/devices/$id/sync-config" '{}'
id=$(add_device big-mesh board_2.0_mesh 127.0.0.78)
exchange "sync, 2.0 mesh board answering 4 MiB a command" "/api/devices/$id/sync-config" '{}'
stop_boards
stop_server
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
