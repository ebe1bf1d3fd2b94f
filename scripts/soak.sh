#!/usr/bin/env bash
# Runs the window tests several rounds and fails on any crash of the program,
# however the test it crashed in ended:
# - an end by a signal (the program runs under tests/e2e/exit_recorder.py);
# - a core file (core dumps are switched on for the run);
# - a kernel log line about the program (when the kernel log is readable).
# Test failures, and crashes of other processes (the web process, a helper:
# their cores are noted, then removed, being gigabytes each), are counted and
# shown too.
#
#   scripts/soak.sh [ROUNDS=5] [TEST REGEX=e2e_]
#   BUILD_DIR=build JOBS=3
#
# Exit status: 0 no crash and no failure, 1 a crash of the program, 2 failures
# or other processes' crashes only. The program's cores are kept in the run's
# log folder.
# Not part of CI: a round of every window test takes minutes.
set -uo pipefail
cd "$(dirname "$0")/.."
ROUNDS="${1:-5}"
REGEX="${2:-e2e_}"
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-3}"
PROGRAM_NAME=vorlintashmer

[ -x "$BUILD_DIR/bin/$PROGRAM_NAME" ] || { echo "no $BUILD_DIR/bin/$PROGRAM_NAME: build first" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlin-soak-XXXXXX")"
export VORLIN_E2E_EXIT_LOG="$work/exits.log"
: >"$VORLIN_E2E_EXIT_LOG"

# Core files: where the system puts them decides where to look.
ulimit -c unlimited 2>/dev/null || echo "note: core dumps cannot be switched on (ulimit -c)"
core_pattern="$(cat /proc/sys/kernel/core_pattern 2>/dev/null || echo core)"
case "$core_pattern" in
  "|"*) core_dirs=(); echo "note: cores go to a handler ($core_pattern); looked for with coredumpctl when present" ;;
  /*) core_dirs=("$(dirname "$core_pattern")") ;;
  *) core_dirs=("$PWD/$BUILD_DIR") ;;  # the crashing process's folder: the tests run inside the build
esac
new_cores() {  # cores made since the marker file, one path a line
  local d
  for d in "${core_dirs[@]}"; do
    [ -d "$d" ] && find "$d" -xdev -type f -newer "$1" \( -name 'core' -o -name 'core.*' -o -name '*.core' \) 2>/dev/null
  done
  if [[ "$core_pattern" == "|"* ]] && command -v coredumpctl >/dev/null; then
    coredumpctl --no-pager --no-legend list --since "@$(stat -c %Y "$1")" 2>/dev/null | grep "$PROGRAM_NAME"
  fi
}

kernel_log=1
dmesg >/dev/null 2>&1 || { kernel_log=0; echo "note: the kernel log is not readable here"; }
kernel_lines() { [ "$kernel_log" = 1 ] && dmesg 2>/dev/null | wc -l || echo 0; }

export DISPLAY=  # every window test starts a display of its own
crashes=0
others=0
failures=0
# Which executable a core file is of.
core_of() { file -b "$1" 2>/dev/null | sed -n "s/.*from '\([^' ]*\).*/\1/p"; }
for round in $(seq 1 "$ROUNDS"); do
  marker="$work/round-$round.start"
  : >"$marker"
  exits_before=$(wc -l <"$VORLIN_E2E_EXIT_LOG")
  kernel_before=$(kernel_lines)
  started=$(date +%s)
  ctest --test-dir "$BUILD_DIR" -R "$REGEX" -j "$JOBS" --output-on-failure >"$work/round-$round.log" 2>&1
  failed=$(grep -cE '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Child aborted)' \
           "$work/round-$round.log")
  round_crashes=()
  round_others=()
  while IFS= read -r line; do round_crashes+=("exit: $line"); done \
    < <(tail -n +"$((exits_before + 1))" "$VORLIN_E2E_EXIT_LOG")
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    if [ ! -f "$line" ]; then round_crashes+=("core: $line"); continue; fi
    exe="$(core_of "$line")"
    if [ "$(basename "${exe:-?}")" = "$PROGRAM_NAME" ]; then
      kept="$work/core.round-$round.$(basename "$line")"
      mv "$line" "$kept" && round_crashes+=("core: $kept of $exe")
    else
      round_others+=("core of ${exe:-an unknown program} (removed)")
      rm -f "$line"
    fi
  done < <(new_cores "$marker")
  if [ "$kernel_log" = 1 ]; then
    while IFS= read -r line; do round_crashes+=("kernel: $line"); done \
      < <(dmesg 2>/dev/null | tail -n +"$((kernel_before + 1))" | grep -E "\b$PROGRAM_NAME\[[0-9]+\]")
  fi
  crashes=$((crashes + ${#round_crashes[@]}))
  others=$((others + ${#round_others[@]}))
  failures=$((failures + failed))
  echo "round $round: $(( $(date +%s) - started )) s, ${#round_crashes[@]} crash line(s) of the program," \
       "${#round_others[@]} of other processes, $failed failed test(s)"
  for c in "${round_crashes[@]}"; do echo "  $c"; done
  for c in "${round_others[@]}"; do echo "  other: $c"; done
  grep -E '^\s*[0-9]+ - ' "$work/round-$round.log" | sed 's/^/  failed: /'
done
echo "soak: $ROUNDS round(s) of '$REGEX', $crashes crash line(s) of the program, $others of other processes," \
     "$failures failed test(s); logs in $work"
[ "$crashes" -gt 0 ] && exit 1
[ "$failures" -gt 0 ] || [ "$others" -gt 0 ] && exit 2
exit 0
