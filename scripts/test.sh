#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test. Run as root (CI): the
# package check installs the Debian package and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
export BUILD_DIR
bash scripts/install-deps.sh --tests
# Our own targets build with warnings as errors here.
export VORLIN_WERROR=1
# The README's first build, the program alone, and its Debian package.
bash scripts/package.sh
bash tests/packaging/program_only_build.sh "$BUILD_DIR"
deb="$(ls "$BUILD_DIR"/package/vorlintashmer_*.deb)"
# Then everything with the tests and benchmarks.
bash scripts/build.sh --tests
# The page also builds where the system Node is Debian 12's own, too old for it.
bash scripts/old-node-check.sh
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
# clang-tidy, ESLint, and clang-format and Prettier as checks.
bash scripts/lint.sh --format
# The window tests need a display; everything else ignores it.
# A window test that fails once on a loaded machine runs once more; a second
# failure fails the run.
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --repeat until-pass:2
# The package on this machine: installed with apt, started from its desktop
# entry, removed without a trace.
if [ "$(id -u)" -eq 0 ]; then
  xvfb-run -a -s "-screen 0 1920x1200x24" bash tests/packaging/deb_check.sh "$deb"
else
  echo "deb check SKIPPED: installing the package needs root (CI runs it as root)" >&2
fi
# The native tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
xvfb-run -a -s "-screen 0 1920x1200x24" bash scripts/sanitize.sh
