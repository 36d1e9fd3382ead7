#!/usr/bin/env bash
# Runs the browser tests (tests/browser) in headless Chromium against the
# server built in build/. Needs Debian's chromium (scripts/setup.sh) and Node.js.
# The run ends with the test runner's summary and fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v node >/dev/null || { echo "browser tests: node is not installed" >&2; exit 1; }
[[ -x /usr/bin/chromium ]] || { echo "browser tests: /usr/bin/chromium is missing (scripts/setup.sh installs it)" >&2; exit 1; }
[[ -x build/velmora && -x build/tests/fake_board_server ]] || { echo "browser tests: build the server first" >&2; exit 1; }

# From npm's cache when it holds the pinned packages, else from the registry.
(cd tests/browser && { npm ci --offline --no-audit --no-fund --loglevel=silent 2>/dev/null \
  || npm ci --no-audit --no-fund --loglevel=error; })
rm -rf build/browser-screenshots

run='cd tests/browser && exec timeout 2400 node --test --test-concurrency=1 --test-reporter=tap *.test.mjs'
# In a network namespace of its own when the machine allows one: the server's
# port 8080 is then ours alone, and nothing can leave the loopback interface.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "ip link set lo up && $run"
fi
exec sh -c "$run"
