#!/usr/bin/env bash
# Sets up the machine, builds the server and starts it in the repository root,
# which holds static/, config/boards/ and internal/db/migrations/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
cmake --build build --parallel "$(nproc)" --target velmora
exec ./build/velmora
