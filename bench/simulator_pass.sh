#!/usr/bin/env bash
# One simulator pass over 1,000 stored devices (100 "board_2.0_mesh", 900
# "board_1.0_star", all Online: 11,698 links a pass), repeated: the time of the
# link-report phase and of the whole pass, the server's CPU during the pass,
# the "database is locked" failures, the device_links rows after the passes
# and the time of GET /api/topology/graph over those devices.
# Runs in a network namespace of its own (port 8080 is shared on this machine).
# Usage: bench/simulator_pass.sh [passes]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
passes="${1:-20}"
if [[ "${VELMORA_BENCH_NS:-}" != 1 ]]; then
  exec unshare -n env VELMORA_BENCH_NS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build build --target velmora bench_simulator_pass >/dev/null

workdir=$(mktemp -d)
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" && cp -r internal/db/migrations "$workdir/internal/db/"
binary="$PWD/build/velmora"
export VELMORA_JWT_SECRET=bench-signing-key
server=""
stop_server() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=""
}
trap 'stop_server; rm -rf "$workdir"' EXIT
start_server() {
  (cd "$workdir" && exec "$binary" >>server.out 2>>server.err) &
  server=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null http://127.0.0.1:8080/ && return 0
    sleep 0.1
  done
  echo "server did not start" >&2; exit 1
}

# A first start creates the schema; the devices go in while the server is down.
start_server
stop_server
sqlite3 "$workdir/velmora.db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at)
SELECT printf('dev-%d', i), printf('device %d', i), 'radio',
       CASE WHEN i <= 100 THEN 'board_2.0_mesh' ELSE 'board_1.0_star' END,
       printf('127.0.%d.%d', 10 + i / 250, 1 + i % 250), 'Online',
       '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00'
FROM n;
SQL
: >"$workdir/server.err"
start_server

# The server's own first pass (5 s after start) ends with 3,000 authenticated requests.
for _ in $(seq 1 600); do
  (( $(grep -c 'Internal simulator authenticated' "$workdir/server.err" || true) >= 3000 )) && break
  sleep 0.1
done
echo "server's own first pass: $(grep -c 'Internal simulator authenticated' "$workdir/server.err") authenticated requests"

build/bench/bench_simulator_pass "$workdir/velmora.db" "$server" "$passes" 2>"$workdir/driver.err"

# The server's own loop keeps passing every 30 s beside the driver's passes.
echo "passes the server answered, its own included: $(( $(grep -c 'Internal simulator authenticated' "$workdir/server.err") / 3000 ))"
echo "\"database is locked\" in the logs: $(cat "$workdir/server.err" "$workdir/driver.err" | grep -c 'database is locked' || true)"
failed=$(grep -h 'FAILED to report links\|Failed to send request\|ERROR' "$workdir/driver.err" "$workdir/server.err" || true)
echo "failed simulator requests: $(printf '%s' "$failed" | grep -c . || true)"
[[ -z "$failed" ]] || printf '%s\n' "$failed" | head -5
