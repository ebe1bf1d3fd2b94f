#!/usr/bin/env bash
# The linters: clang-tidy over the compiled sources (build/compile_commands.json,
# so build first; clang-tidy 16), ESLint over the page, and, with --format, clang-format and
# Prettier as checks (nothing is rewritten).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
FORMAT=0
[[ "${1:-}" == "--format" ]] && FORMAT=1

# Our own sources as the build compiles them; generated ones stay out, and so
# does the palette quantiser, whose OpenMP header is GCC's own and which
# clang cannot read.
mapfile -t SOURCES < <(python3 - "$BUILD_DIR/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = sys.argv[2]
for f in sorted({os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}):
    rel = os.path.relpath(f, root)
    if rel.split(os.sep)[0] in ("src", "config", "tools", "tests", "bench") and rel != "src/lib/imaging/quantize.cpp":
        print(rel)
PY
)
echo "clang-tidy: ${#SOURCES[@]} files"
# clang-tidy 16: the first that reads C++20 coroutines; Boost 1.74 does not
# know that clang has them, so it is told.
run-clang-tidy-16 -quiet -p "$BUILD_DIR" -extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT=1 \
  -extra-arg=-DBOOST_ASIO_HAS_STD_COROUTINE=1 -j "${LINT_JOBS:-$(nproc)}" "${SOURCES[@]/#/$PWD/}" >"$BUILD_DIR/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$BUILD_DIR/clang-tidy.log" | sort -u
  echo "clang-tidy found the above (full log: $BUILD_DIR/clang-tidy.log)"
  exit 1
}

# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
(cd ui && npm run --silent lint)

if [[ $FORMAT == 1 ]]; then
  git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror
  (cd ui && npm run --silent format:check)
fi
echo "lint: clean"
