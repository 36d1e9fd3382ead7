#!/usr/bin/env bash
# Refuses an include that runs against the layering of the source tree: each
# folder below may include only itself and the folders listed beside it.
# Usage: check_layers.sh [ROOT]   (ROOT defaults to the repository root)
# Prints every offending include and exits 1 when there is one.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# One line per folder: the folder, then what it may include besides itself.
# internal/model/schema.h is the record-declaration vocabulary that the JSON
# binder and the record layer are written against, so it counts as "base".
read -r -d '' rules <<'RULES' || true
base
internal/platform base
internal/text base
internal/db base
internal/model base internal/db
internal/service/auth base internal/db internal/model
internal/service/devicecomm base internal/db internal/model
internal/service/device base internal/db internal/model internal/service/devicecomm
internal/service/config base internal/db internal/model internal/service/devicecomm internal/service/device
internal/service/topology base internal/db internal/model internal/service/devicecomm internal/service/device internal/service/config
internal/service/monitoring base internal/db internal/model internal/service/devicecomm internal/service/device internal/service/config
internal/service/adapter base internal/db internal/model internal/service/devicecomm internal/service/device internal/service/config internal/service/topology internal/service/monitoring
internal/http base
internal/middleware base internal/db internal/model internal/service internal/http
internal/handler base internal/db internal/model internal/service internal/http
internal/simulator base internal/db internal/model internal/service
RULES

find internal -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 grep -H -E '^#include +"internal/' |
  awk -v rules="$rules" '
    function layer(path,   parts, n) {
      if (path == "internal/model/schema.h") return "base"
      if (path ~ /^internal\/(platform|text)\//) return "base"
      n = split(path, parts, "/")
      if (parts[2] == "service" && n >= 4) return parts[1] "/" parts[2] "/" parts[3]
      return parts[1] "/" parts[2]
    }
    # A rule naming internal/service admits every subsystem of it.
    function admits(from, to,   list, n, i) {
      if (!(from in allowed)) return 1   # the router and main may use anything
      n = split(allowed[from], list, " ")
      for (i = 1; i <= n; i++) {
        if (to == list[i]) return 1
        if (list[i] == "internal/service" && index(to, "internal/service/") == 1) return 1
      }
      return 0
    }
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] == "") continue
        split(lines[i], f, " ")
        allowed[f[1]] = substr(lines[i], length(f[1]) + 2)
      }
      status = 0
    }
    {
      file = substr($0, 1, index($0, ":") - 1)
      target = $0
      sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      from = layer(file); to = layer(target)
      if (from == to || from == "base" && to == "base") next
      if (!admits(from, to)) {
        printf "%s: includes %s, but %s may not use %s\n", file, target, from, to
        status = 1
      }
    }
    END { exit status }'
