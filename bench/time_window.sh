#!/usr/bin/env bash
# Time-window queries over a large table, two server binaries alternated in
# one run: GET /api/devices/1/monitor over N samples of one device, GET of
# the radio-quality reports of one target over N reports, and the all-devices
# summary, each with a window that holds every row. Prints each binary's
# median per request and the ratio B/A per round and overall.
# Usage: bench/time_window.sh A_BINARY B_BINARY [rows] [requests] [rounds]
# Runs itself inside a network namespace of its own (unshare -n).
set -euo pipefail
cd "$(dirname "$0")/.."
a_binary=$1
b_binary=$2
rows="${3:-20000}"
requests="${4:-20}"
rounds="${5:-4}"
if [[ "${VELMORA_BENCH_NETNS:-}" != 1 ]]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n "$0" "$a_binary" "$b_binary" "$rows" "$requests" "$rounds"
fi
ip link set lo up
source bench/serve.sh
# Both binaries serve the same working directory, one after the other.
workdir=$(mktemp -d)
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" && cp -r internal/db/migrations "$workdir/internal/db/"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT
start_server() {
  (cd "$workdir" && VELMORA_JWT_SECRET=bench-signing-key exec "$1" >>server.out 2>>server.err) &
  server=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null http://127.0.0.1:8080/api/adapter/health && return 0
    sleep 0.05
  done
  echo "server did not start" >&2
  exit 1
}

# The schema comes from the first binary; the rows from SQL, with the offsets
# a fleet in many zones stores (+08:00, +14:00, -05:00).
start_server "$a_binary"
token=$(bench_token)
stop_server
sqlite3 "$workdir/velmora.db" <<SQL
INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at)
  VALUES ('bench-1', 'bench-1', 'radio', 'board_2.0_mesh', '127.0.0.2', 'Offline',
          '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO monitor_data (device_id, type, ip, timestamp, cpu_usage, created_at, updated_at)
  SELECT 1, 'radio', '127.0.0.2', '2026-01-01 00:00:00+00:00', i % 100,
         strftime('%Y-%m-%d %H:%M:%S', 1767225600 + i, 'unixepoch') ||
           CASE i % 3 WHEN 0 THEN '+08:00' WHEN 1 THEN '+14:00' ELSE '-05:00' END,
         '2026-01-01 00:00:00+00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO radio_quality_reports (monitor_node_id, target_node_id, target_node_ip, timestamp, created_at)
  SELECT 1, 77, '127.0.0.3',
         strftime('%Y-%m-%d %H:%M:%S', 1767225600 + i, 'unixepoch') ||
           CASE i % 3 WHEN 0 THEN '+08:00' WHEN 1 THEN '+14:00' ELSE '-05:00' END,
         '2026-01-01 00:00:00+00:00' FROM n;
SQL
window="start_time=2025-12-01T00:00:00Z&end_time=2026-12-31T00:00:00Z"
paths=("/api/devices/1/monitor?$window" "/api/radio-quality/monitor/1/reports/77?$window"
       "/api/devices/monitor/all?$window")

# Median seconds of `requests` GETs of one path.
median_of() {
  for _ in $(seq 1 "$requests"); do
    curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $token" "http://127.0.0.1:8080$1"
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

declare -A sum_a sum_b a_median b_median
for round in $(seq 1 "$rounds"); do
  for side in a b; do
    binary=$a_binary
    [[ $side == b ]] && binary=$b_binary
    start_server "$binary"
    for path in "${paths[@]}"; do
      curl -s -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:8080$path"  # warm
      m=$(median_of "$path")
      key=${path%%\?*}
      if [[ $side == a ]]; then a_median[$key]=$m; else b_median[$key]=$m; fi
      if [[ $side == a ]]; then sum_a[$key]=$(awk -v s="${sum_a[$key]:-0}" -v m="$m" 'BEGIN{print s+m}'); fi
      if [[ $side == b ]]; then sum_b[$key]=$(awk -v s="${sum_b[$key]:-0}" -v m="$m" 'BEGIN{print s+m}'); fi
    done
    stop_server
  done
  for path in "${paths[@]}"; do
    key=${path%%\?*}
    printf 'round %d %-45s A %.4fs B %.4fs B/A %.3f\n' "$round" "$key" "${a_median[$key]}" \
      "${b_median[$key]}" "$(awk -v a="${a_median[$key]}" -v b="${b_median[$key]}" 'BEGIN{print b/a}')"
  done
done
for path in "${paths[@]}"; do
  key=${path%%\?*}
  printf 'all    %-45s B/A %.3f (%d rows, %d requests x %d rounds)\n' "$key" \
    "$(awk -v a="${sum_a[$key]}" -v b="${sum_b[$key]}" 'BEGIN{print b/a}')" "$rows" "$requests" "$rounds"
done
