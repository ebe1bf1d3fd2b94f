#!/usr/bin/env bash
# Configures and builds into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
vorlin_require_node
# The page first: its build output (ui/dist) is embedded into the executable.
(cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run build --silent)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
