#!/usr/bin/env bash
# Sets up the machine, builds everything in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
(cd build && ctest --output-on-failure --timeout 600)
# The browser tests come last, so the run ends with their summary.
bash scripts/browser_tests.sh
