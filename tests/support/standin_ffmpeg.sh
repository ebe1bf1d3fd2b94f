#!/bin/bash
# A stand-in for the shipped ffmpeg, for the encoders this machine lacks.
# It lives as "vorlintashmer_ffmpeg" in a test folder beside its settings
# file "standin.conf" (lines key=value):
#   real=PATH           the real ffmpeg, run for everything not configured
#   bytes=N             size of the fake output of an "ok" encode
#   ENCODER=MODE        e.g. h264_amf=ok
#   ENCODER:PRESET=MODE e.g. h264_nvenc:p7=fail (checked before ENCODER)
# ENCODER is the value after the first "-c:v", PRESET the value after the
# first "-preset". MODE is one of
#   fail         exit 1 with a line on standard error
#   ok           exit 0; an encode prints out_time progress lines and writes
#                `bytes` bytes at the output path
#   short        like ok, but the output has 500 bytes
#   encode-fail  a probe (output "-") succeeds, an encode fails like fail
#   meet         waits until four calls in this mode run at once, then
#                exits 1 with "met" on standard error; after ten seconds
#                without them, exits 1 with "alone"
# Each call is appended to "calls": the argument count and a line feed,
# then every argument followed by a NUL byte.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
conf="$here/standin.conf"

{
  flock 9
  printf '%d\n' "$#" >&9
  for a in "$@"; do printf '%s\0' "$a" >&9; done
} 9>>"$here/calls"

real=""
bytes=4096
declare -A modes=()
if [[ -f "$conf" ]]; then
  while IFS= read -r line || [[ -n "$line" ]]; do
    [[ -z "$line" || "$line" != *=* ]] && continue
    key="${line%%=*}"
    value="${line#*=}"
    case "$key" in
      real) real="$value" ;;
      bytes) bytes="$value" ;;
      *) modes["$key"]="$value" ;;
    esac
  done <"$conf"
fi

args=("$@")
n=${#args[@]}
encoder=""
preset=""
for ((i = 0; i + 1 < n; i++)); do
  if [[ "${args[i]}" == "-c:v" && -z "$encoder" ]]; then encoder="${args[i + 1]}"; fi
  if [[ "${args[i]}" == "-preset" && -z "$preset" ]]; then preset="${args[i + 1]}"; fi
done

# The output path: the last argument, or the one before a trailing "-y".
output=""
if ((n > 0)); then
  output="${args[n - 1]}"
  if [[ "$output" == "-y" && n -gt 1 ]]; then output="${args[n - 2]}"; fi
fi

mode=""
if [[ -n "$encoder" ]]; then
  if [[ -n "$preset" && -n "${modes["$encoder:$preset"]+x}" ]]; then
    mode="${modes["$encoder:$preset"]}"
  elif [[ -n "${modes["$encoder"]+x}" ]]; then
    mode="${modes["$encoder"]}"
  fi
fi

if [[ -z "$mode" ]]; then
  if [[ -z "$real" ]]; then
    echo "standin ffmpeg: no real ffmpeg configured" >&2
    exit 127
  fi
  exec "$real" "$@"
fi

is_probe=0
[[ "$output" == "-" ]] && is_probe=1

fail() {
  echo "[standin] Error while opening encoder $encoder: configured to fail" >&2
  exit 1
}

case "$mode" in
  fail) fail ;;
  meet)
    : >"$here/meet.$$"
    for ((t = 0; t < 100; t++)); do
      met=("$here"/meet.*)
      if ((${#met[@]} >= 4)); then
        echo "[standin] met" >&2
        exit 1
      fi
      sleep 0.1
    done
    echo "[standin] alone" >&2
    exit 1
    ;;
  encode-fail) ((is_probe)) && exit 0; fail ;;
  ok | short)
    ((is_probe)) && exit 0
    size="$bytes"
    [[ "$mode" == short ]] && size=500
    for t in 1 2 3; do
      printf 'frame=%d\nout_time=00:00:0%d.000000\nprogress=continue\n' "$((t * 25))" "$t"
    done
    printf 'progress=end\n'
    head -c "$size" /dev/zero >"$output"
    exit 0
    ;;
  *)
    echo "standin ffmpeg: unknown mode $mode" >&2
    exit 2
    ;;
esac
