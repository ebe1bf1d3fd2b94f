#!/usr/bin/env bash
# The native tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer into a build folder of their own. The tests
# that drive the real window or the page through WebKit are left out: they
# are slow under the sanitizers and the normal run covers them.
# Needs the page built (scripts/build.sh), since the program embeds it.
set -euo pipefail
cd "$(dirname "$0")/.."
SAN_DIR="${SAN_BUILD_DIR:-build-sanitize}"
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Warnings stay warnings here: under the sanitizers GCC 12 reports
# std::optional members as maybe uninitialized where they are not. The
# normal build is the one that fails on a warning.
export VORLIN_WERROR=0
cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIN_WERROR=OFF \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
# Only what the native tests run: the window program and the benchmarks
# are not built here.
TESTS=(commands_unit_test commands_dispatch_test ffmpeg_args_test ffmpeg_run_test ffmpeg_job_test fs_test
  delete_cache_test file_manager_test gpu_test imaging_core_test image_command_test imaging_formats_test
  page_server_test platform_test shell_unit_test video_info_test vorlintashmer-command-registry
  vorlintashmer-image-formats)
cmake --build "$SAN_DIR" -j "$(nproc)" --target ffmpeg_link vorlintashmer-invoke "${TESTS[@]}"
# Any report ends the test that made it.
export ASAN_OPTIONS="abort_on_error=0:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The packaging tests are no native tests: they read the icon files and
# install the program, which is not built here.
# The two page-server tests that bound this process's resident memory are
# left out too: the sanitizers' own shadow memory is far above their bound.
ctest --test-dir "$SAN_DIR" --output-on-failure -j "$(nproc)" \
  -E '^(e2e_|ui_|packaging_|shell_close_during_compression$|ShellWindowTest\.|ShellStartUp\.|ShellAppTest\.)|_NOT_BUILT$|^PageServerTest\.(AnUnauthenticatedBodyIsRefusedBeforeItIsRead|LargeFilesStreamWithFlatMemoryWhileOtherRequestsAreAnswered)$'
