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
[[ -x build/velmora ]] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build --target velmora; }
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/setup.sh" >&2; exit 1; }

workdir=$(mktemp -d)
cp -r static config "$workdir/"
mkdir -p "$workdir/internal/db" && cp -r internal/db/migrations "$workdir/internal/db/"
binary="${BINARY:-$PWD/build/velmora}"
(cd "$workdir" && VELMORA_JWT_SECRET=bench-signing-key exec "$binary" >server.out 2>server.err) &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$workdir"' EXIT

for _ in $(seq 1 100); do
  curl -s -o /dev/null http://127.0.0.1:8080/ && break
  sleep 0.1
done
curl -s -o /dev/null -X POST http://127.0.0.1:8080/api/auth/register \
  -H 'Content-Type: application/json' -d '{"username":"bench","password":"bench-pass"}'
token=$(curl -s -X POST http://127.0.0.1:8080/api/auth/login -H 'Content-Type: application/json' \
  -d '{"username":"bench","password":"bench-pass"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[[ -n "$token" ]] || { echo "login failed" >&2; exit 1; }

wrk -t "$threads" -c "$connections" -d "${duration}s" -H "Authorization: Bearer $token" \
  http://127.0.0.1:8080/api/auth/validate
