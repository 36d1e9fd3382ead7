#!/usr/bin/env bash
# Messages per second of POST /api/adapter/message with get_radio_monitor_status
# for a stored device (binding, the checks, the key, the node lookup, the
# settings read, the reply and the arrival log line, with the process log going
# to a file), under wrk with 8 connections on loopback.
# Usage: bench/adapter_message.sh [seconds]   (builds build/velmora first if needed)
# Run it in a network namespace of its own when anything else may hold port 8080:
#   unshare -n sh -c 'ip link set lo up && bench/adapter_message.sh'
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/setup.sh" >&2; exit 1; }

key=bench-adapter-key
source bench/serve.sh
start_server VELMORA_ADAPTER_API_KEY=$key
message() {
  printf '{"type":"command","operation":"%s","request_id":"bench","api_key":"%s",%s}' "$1" "$key" "$2"
}
# The device, stored through the gateway itself (a loopback address).
curl -s -X POST http://127.0.0.1:8080/api/adapter/message -H 'Content-Type: application/json' \
  -d "$(message add_device '"ip_address":"127.0.0.2","parameters":{"node_id":"BENCH1"}')" >/dev/null
body=$(message get_radio_monitor_status '"nodeid":"BENCH1"')
check=$(curl -s -X POST http://127.0.0.1:8080/api/adapter/message -H 'Content-Type: application/json' -d "$body")
case "$check" in *'"success":true'*) ;; *) echo "unexpected reply: $check" >&2; exit 1 ;; esac

script=$(mktemp)
printf 'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = [[%s]]\n' \
  "$body" >"$script"
wrk -t 2 -c 8 -d "${duration}s" -s "$script" http://127.0.0.1:8080/api/adapter/message
rm -f "$script"
echo "arrival log lines: $(grep -c '处理客户端消息' "$workdir/server.err")"
