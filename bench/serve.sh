# Sourced by the benchmarks, from the repository root.
# start_server [VAR=value ...]: builds build/velmora if needed and starts it (or
# $BINARY) in a scratch working directory on port 8080, with the words given
# added to its environment; sets $server and $workdir; stops the server and
# removes the directory at exit.
# bench_token: registers the user "bench" and prints its bearer token.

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

bench_token() {
  curl -s -o /dev/null -X POST http://127.0.0.1:8080/api/auth/register \
    -H 'Content-Type: application/json' -d '{"username":"bench","password":"bench-pass"}'
  local token
  token=$(curl -s -X POST http://127.0.0.1:8080/api/auth/login -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-pass"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [[ -n "$token" ]] || { echo "login failed" >&2; return 1; }
  echo "$token"
}
