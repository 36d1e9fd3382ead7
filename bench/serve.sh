# Sourced by the benchmarks, from the repository root.
# start_server [VAR=value ...]: builds build/velmora if needed and starts it (or
# $BINARY) in a scratch working directory on port 8080, with the words given
# added to its environment; sets $server and $workdir; stops the server and
# removes the directory at exit.
# bench_token: registers the user "bench" and prints its bearer token.
# bench_seed_devices DB FIRST LAST: writes the FPGA devices numbered FIRST to
# LAST straight into the database file DB, each at a 127.x address.
# stop_server: stops the server $server names, when one runs, and waits for it.
# A benchmark that starts its servers its own way defines its own
# start_server after sourcing this file.

start_server() {
  [[ -x build/velmora ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build --target velmora; }
  workdir=$(mktemp -d)
  cp -r static config "$workdir/"
  mkdir -p "$workdir/internal/db" && cp -r internal/db/migrations "$workdir/internal/db/"
  local binary="${BINARY:-$PWD/build/velmora}"
  (cd "$workdir" && exec env VELMORA_JWT_SECRET=bench-signing-key "$@" "$binary" >server.out 2>server.err) &
  server=$!
  trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$workdir"' EXIT
  for _ in $(seq 1 100); do
    curl -s -o /dev/null http://127.0.0.1:8080/ && break
    sleep 0.1
  done
}

stop_server() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=""
}

bench_token() {
  curl -s -o /dev/null -X POST http://127.0.0.1:8080/api/auth/register \
    -H 'Content-Type: application/json' -d '{"username":"bench","password":"bench-pass"}'
  local token
  token=$(curl -s -X POST http://127.0.0.1:8080/api/auth/login -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-pass"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [[ -n "$token" ]] || { echo "login failed" >&2; return 1; }
  echo "$token"
}

bench_seed_devices() {
  sqlite3 "$1" <<SQL
.timeout 5000
WITH RECURSIVE n(i) AS (SELECT $2 UNION ALL SELECT i + 1 FROM n WHERE i < $3)
INSERT INTO devices (node_id, name, type, board_type, ip, status, signal_strength, snr, location,
                     config, description, last_seen, created_at, updated_at)
SELECT printf('dev-%05d', i), printf('device <%d> & co', i), 'radio', 'board_fpga',
       printf('127.%d.%d.%d', 1 + i / 62500, i / 250 % 250, 1 + i % 250), 'Online',
       -(i % 50) * 1.5, (i % 40) * 0.25, 'site ' || (i % 17), '', 'bench device',
       '2026-12-16 10:00:00.5+08:00', '2026-12-16 10:00:00+08:00', '2026-12-16 10:00:01.25+08:00'
FROM n;
SQL
}
