#!/usr/bin/env bash
# Runs the browser tests (tests/browser) in headless Chromium against the
# server built in build/. Needs Debian's chromium and Node.js 20.10 or later
# (scripts/setup.sh installs both).
# The run ends with the test runner's summary and fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/node.sh
velmora_use_node || { echo "browser tests: no Node.js 20.10 or later (scripts/setup.sh installs one)" >&2; exit 1; }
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
