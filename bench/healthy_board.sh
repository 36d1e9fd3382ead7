# Sourced by bench/hanging_device.sh and bench/discovery_flood.sh for their
# A/B runs, from the repository root inside their network namespace.
# healthy_pairs LABEL PATH PAIRS: PAIRS times, two AT commands at once to the
# board behind PATH (the second sent 0.2 s after the first, so it waits for
# the first one's turn); prints for each of the two how many were answered
# 200 and their median and slowest times in ms, and the first refusal's text.
# stop_server: stops the server of start_server and removes its directory.

healthy_pairs() {
  local label=$1 path=$2 pairs=$3 out
  out=$(mktemp)
  for _ in $(seq 1 "$pairs"); do
    curl -s -o "$out.1.body" -w '%{http_code} %{time_total}\n' --max-time 120 "${auth[@]}" -X POST \
      -d '{"command":"AT^DGMR?"}' "http://127.0.0.1:8080$path" >>"$out.first" &
    local first=$!
    sleep 0.2
    curl -s -o "$out.2.body" -w '%{http_code} %{time_total}\n' --max-time 120 "${auth[@]}" -X POST \
      -d '{"command":"AT^DGMR?"}' "http://127.0.0.1:8080$path" >>"$out.second"
    wait "$first"
    for n in 1 2; do
      grep -q '"error"' "$out.$n.body" && [[ ! -s "$out.refusal" ]] && cp "$out.$n.body" "$out.refusal"
    done
  done
  for which in first second; do
    sort -k2 -n "$out.$which" | awk -v label="$label" -v which="$which" -v pairs="$pairs" '
      {t[NR]=$2*1000; if ($1 == 200) ok++}
      END {printf "%-34s %-6s answered %d/%d  median %8.1f ms  slowest %8.1f ms\n",
           label, which, ok, pairs, t[int((NR+1)/2)], t[NR]}'
  done
  [[ -s "$out.refusal" ]] && echo "  refused with: $(cat "$out.refusal")"
  rm -f "$out" "$out".*
}

stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$workdir"
}

# The device made from a JSON body; prints its id.
add_device() {
  curl -s "${auth[@]}" -X POST http://127.0.0.1:8080/api/devices -d "$1" |
    sed -n 's/.*"ID":\([0-9]*\).*/\1/p' | head -1
}

# serial_commands LABEL PATH COUNT: COUNT AT commands one after another to
# the board behind PATH; prints how many were answered 200 and their median
# and slowest times in ms.
serial_commands() {
  local label=$1 path=$2 count=$3
  for _ in $(seq 1 "$count"); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 60 "${auth[@]}" -X POST \
      -d '{"command":"AT^DGMR?"}' "http://127.0.0.1:8080$path"
  done | sort -k2 -n | awk -v label="$label" -v count="$count" '
    {t[NR]=$2*1000; if ($1 == 200) ok++}
    END {printf "%-34s        answered %d/%d  median %8.1f ms  slowest %8.1f ms\n",
         label, ok, count, t[int((NR+1)/2)], t[NR]}'
}
