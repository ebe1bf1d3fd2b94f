#!/usr/bin/env bash
# Configures and builds into build/ (Release with debug info): the program
# alone, or with --tests its tests and benchmarks too.
#   bash scripts/build.sh            # the program (build/bin/vorlintashmer)
#   bash scripts/build.sh --tests    # and every test and benchmark
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
with_tests=OFF
for arg in "$@"; do
  case "$arg" in
    --tests) with_tests=ON ;;
    *) echo "usage: bash scripts/build.sh [--tests]" >&2; exit 2 ;;
  esac
done
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
vorlin_require_node
# The page first: its build output (ui/dist) is embedded into the executable.
(cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run build --silent)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLIN_BUILD_TESTS="$with_tests" -DVORLIN_BUILD_BENCHMARKS="$with_tests" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
