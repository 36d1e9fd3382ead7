#!/usr/bin/env bash
# Sets up the machine, builds everything in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
# The build compiles its sources in batches; this compiles each file alone.
bash scripts/check_includes.sh build/includes
# The end-to-end tests take port 8080 and the fake boards 127.0.0.x: in a
# network namespace of their own when the machine allows one, so a server
# already running here is no obstacle and nothing can leave the loopback.
run='cd build && exec ctest --output-on-failure --timeout 600'
if unshare -n true 2>/dev/null; then
  unshare -n sh -c "ip link set lo up && $run"
else
  sh -c "$run"
fi
# The browser tests come last, so the run ends with their summary.
bash scripts/browser_tests.sh
