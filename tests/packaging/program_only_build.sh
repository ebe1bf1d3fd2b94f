#!/usr/bin/env bash
# After a plain scripts/build.sh: that build makes the program and nothing of
# the tests or benchmarks. Reads the build graph itself, so files left in the
# folder by an earlier build with tests cannot hide one.
#   bash tests/packaging/program_only_build.sh BUILD_DIR
set -euo pipefail
dir="${1:?build folder}"
fail() { echo "program-only build: $*" >&2; exit 1; }

grep -q '^VORLIN_BUILD_TESTS:BOOL=OFF$' "$dir/CMakeCache.txt" || fail "tests are on in $dir"
grep -q '^VORLIN_BUILD_BENCHMARKS:BOOL=OFF$' "$dir/CMakeCache.txt" || fail "benchmarks are on in $dir"
# Every program the build links: the program, the developer tools and the
# build's own generators; no test, no benchmark, no test build of the program.
linked="$(ninja -C "$dir" -t targets all | sed -n 's/^\([^:]*\): CXX_EXECUTABLE_LINKER.*/\1/p' | sort)"
expected="$(printf '%s\n' bin/vorlintashmer bin/vorlintashmer-command-registry bin/vorlintashmer-image-formats bin/vorlintashmer-invoke \
  config/vorlin_gen_assets config/vorlin_gen_window_icon | sort)"
[ "$linked" = "$expected" ] || fail "it links $(tr '\n' ' ' <<<"$linked")but not only $(tr '\n' ' ' <<<"$expected")"
if ninja -C "$dir" -t targets all | grep -E '(^| )(tests|bench)/' >/dev/null; then
  fail "something of tests/ or bench/ is in the build: $(ninja -C "$dir" -t targets all | grep -E '(^| )(tests|bench)/' | head -3)"
fi
tests="$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')"
[ "$tests" = "0" ] || fail "ctest lists $tests tests"
[ -x "$dir/bin/vorlintashmer" ] || fail "no program at $dir/bin/vorlintashmer"
echo "program-only build: $dir links only $(tr '\n' ' ' <<<"$linked")"
