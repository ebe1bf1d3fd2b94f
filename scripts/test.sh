#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Our own targets build with warnings as errors here.
export VORLIN_WERROR=1
bash scripts/build.sh
# The page also builds where the system Node is Debian 12's own, too old for it.
bash scripts/old-node-check.sh
BUILD_DIR="${BUILD_DIR:-build}"
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
# clang-tidy and ESLint always; clang-format and Prettier once the tree is
# formatted (VORLIN_LINT_FORMAT=1).
if [[ "${VORLIN_LINT_FORMAT:-0}" == 1 ]]; then bash scripts/lint.sh --format; else bash scripts/lint.sh; fi
# The window tests need a display; everything else ignores it.
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
# The native tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
xvfb-run -a -s "-screen 0 1920x1200x24" bash scripts/sanitize.sh
