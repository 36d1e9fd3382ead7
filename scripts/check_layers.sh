#!/usr/bin/env bash
# Refuses an include that runs against the layering of the source tree: each
# folder below may include only itself and the folders listed beside it.
# Usage: check_layers.sh [ROOT]   (ROOT defaults to the repository root)
# Prints every offending include and exits 1 when there is one.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# One line per folder: the folder, then what it may include besides itself.
# The ground floors, lowest first: base (error values), text (formats, JSON),
# platform (clock, sockets, processes, log), record (the record-declaration
# vocabulary, record JSON and request binding), then db and model.
read -r -d '' rules <<'RULES' || true
internal/base
internal/text internal/base
internal/platform internal/base internal/text
internal/record internal/base internal/text internal/platform
internal/db internal/base internal/text internal/platform internal/record
internal/model internal/base internal/text internal/platform internal/record internal/db
internal/service/auth internal/base internal/text internal/platform internal/record internal/db internal/model
internal/service/devicecomm internal/base internal/text internal/platform internal/record internal/db internal/model
internal/service/device internal/base internal/text internal/platform internal/record internal/db internal/model internal/service/devicecomm
internal/service/config internal/base internal/text internal/platform internal/record internal/db internal/model internal/service/devicecomm internal/service/device
internal/service/topology internal/base internal/text internal/platform internal/record internal/db internal/model
internal/service/monitoring internal/base internal/text internal/platform internal/record internal/db internal/model internal/service/devicecomm internal/service/device internal/service/config
internal/service/adapter internal/base internal/text internal/platform internal/record internal/db internal/model internal/service/devicecomm internal/service/device internal/service/config internal/service/monitoring
internal/http internal/base internal/text internal/platform
internal/middleware internal/base internal/text internal/platform internal/record internal/db internal/model internal/service/auth internal/http
internal/handler internal/base internal/text internal/platform internal/record internal/db internal/model internal/service internal/http
internal/simulator internal/base internal/text internal/platform internal/record internal/db internal/model internal/service/devicecomm
RULES

find internal -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 grep -H -E '^#include +"internal/' |
  awk -v rules="$rules" '
    function layer(path,   parts, n) {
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
      if (from == to) next
      if (!admits(from, to)) {
        printf "%s: includes %s, but %s may not use %s\n", file, target, from, to
        status = 1
      }
    }
    END { exit status }'
