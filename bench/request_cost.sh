#!/usr/bin/env bash
# The server's CPU per request of the three kinds the simulator sends for a
# "board_fpga" device (a link report of null, a signal and an SNR value for a
# topology node that does not exist), driven by wrk over kept connections:
# one connection (the simulator's signal values, one after another) and eight
# (its link reports). Prints requests, server CPU and CPU per request. Then
# the same requests from the simulator's own HTTP client, one after another
# for 2,000 devices, with its connections kept and with a new connection per
# request: the client's CPU and the server's per request.
# Usage: bench/request_cost.sh [seconds per run]   (default 20)
# VELMORA_BENCH_BINARY names another server binary (build/velmora by default).
# Runs in a network namespace of its own (port 8080 is shared on this machine).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
if [[ "${VELMORA_BENCH_NS:-}" != 1 ]]; then
  exec unshare -n env VELMORA_BENCH_NS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
binary="${VELMORA_BENCH_BINARY:-$PWD/build/velmora}"
[[ -x "$binary" ]] || { echo "no server binary at $binary" >&2; exit 1; }
workdir=$(mktemp -d)
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" && cp -r internal/db/migrations "$workdir/internal/db/"
export VELMORA_JWT_SECRET=bench-signing-key
server=""
trap 'if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi; rm -rf "$workdir"' EXIT
(cd "$workdir" && exec "$binary" >server.out 2>server.err) &
server=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null http://127.0.0.1:8080/ && break
  sleep 0.1
done
# The simulator's token: the server's own form, signed with the bench's key.
token=$(python3 - <<'PY'
import base64, hashlib, hmac, json, time
def b64(data): return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
head = b64(json.dumps({"alg": "HS256", "typ": "JWT"}, separators=(",", ":")).encode())
claims = b64(json.dumps({"exp": int(time.time()) + 3600, "user_id": 0,
                         "username": "internal_simulator"}, separators=(",", ":")).encode())
signature = hmac.new(b"bench-signing-key", (head + "." + claims).encode(), hashlib.sha256).digest()
print(head + "." + claims + "." + b64(signature))
PY
)
cat >"$workdir/requests.lua" <<EOF2
local n = 0
request = function()
  n = n + 1
  local id = math.floor(n / 3) % 10000 + 1
  local kind = n % 3
  local headers = { ["Content-Type"] = "application/json", ["Authorization"] = "Bearer $token" }
  if kind == 0 then
    return wrk.format("POST", "/api/devices/" .. id .. "/links", headers, '{"neighbors":null}')
  elseif kind == 1 then
    return wrk.format("PUT", "/api/topology/nodes/" .. id .. "/signal", headers, '{"strength":0.55}')
  end
  return wrk.format("PUT", "/api/topology/nodes/" .. id .. "/snr", headers, '{"snr":20.4}')
end
EOF2
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$server/stat"; }
for connections in 1 8; do
  before=$(cpu)
  if [[ -n "${VELMORA_BENCH_PERF:-}" ]]; then
    perf stat -e task-clock,context-switches,cpu-migrations -p "$server" -o "$workdir/perf.$connections" -- sleep "$seconds" &
    perf=$!
  fi
  out=$(wrk -t1 -c"$connections" -d"${seconds}s" -s "$workdir/requests.lua" http://127.0.0.1:8080)
  if [[ -n "${VELMORA_BENCH_PERF:-}" ]]; then wait "$perf"; grep -E "task-clock|context|migrations" "$workdir/perf.$connections"; fi
  after=$(cpu)
  requests=$(printf '%s\n' "$out" | awk '/requests in/ {print $1}')
  non2xx=$(printf '%s\n' "$out" | awk '/Non-2xx/ {print $NF}')
  awk -v r="$requests" -v c="$((after - before))" -v hz="$ticks" -v k="$connections" -v bad="${non2xx:-0}" \
    'BEGIN { printf "%d connection(s): %d requests (%d not 2xx), server CPU %.2f s, %.1f us per request\n", k, r, bad, c / hz, 1e6 * c / hz / r }'
done
client=build/bench/bench_simulator_client
[[ -x "$client" ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null && cmake --build build --target bench_simulator_client >/dev/null; }
"$client" "$server" 2000 "$token"
"$client" "$server" 2000 "$token" fresh
echo "request log lines: $(wc -l <"$workdir/server.out"), process log lines: $(wc -l <"$workdir/server.err")"
echo "machine load (1/5/15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
