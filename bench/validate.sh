#!/usr/bin/env bash
# Requests per second of GET /api/auth/validate with a valid token (token check
# plus one user lookup), under wrk on loopback.
# Usage: bench/validate.sh [seconds] [connections]   (default 10 s, 8 connections;
# builds build/velmora first if needed; BINARY=path measures another build).
# Run it inside a network namespace of its own: it binds port 8080.
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"
connections="${2:-8}"
threads=$(( connections < 4 ? connections : 4 ))
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/setup.sh" >&2; exit 1; }
source bench/serve.sh
start_server
token=$(bench_token)

wrk -t "$threads" -c "$connections" -d "${duration}s" -H "Authorization: Bearer $token" \
  http://127.0.0.1:8080/api/auth/validate
