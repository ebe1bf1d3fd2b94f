#!/usr/bin/env bash
# The Debian package on this machine, as a user gets it: installed with apt,
# the installed program started from its desktop entry under the X server
# of DISPLAY (xvfb-run), then removed, leaving nothing of itself behind.
# Changes the machine, so it runs as root in CI (scripts/test.sh), not under
# ctest; whatever happens, the package is gone again when it ends.
#   xvfb-run -a bash tests/packaging/deb_check.sh build/package/vorlintashmer_1.0.1_amd64.deb
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
deb="$(realpath "${1:?the package}")"
name=vorlintashmer
fail() { echo "deb check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root: it installs the package"
[ -n "${DISPLAY:-}" ] || fail "needs a display (run it under xvfb-run)"

# One check at a time on this machine, whoever runs it.
mkdir -p /run/lock
exec 9>/run/lock/vorlintashmer-deb-check.lock
flock -w 900 9 || fail "another check holds /run/lock/vorlintashmer-deb-check.lock"

# apt's own words only when it fails.
apt_get() {
  local out rc=0
  out="$(DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@" 2>&1)" || rc=$?
  if [ "$rc" -ne 0 ]; then echo "$out" >&2; fi
  return "$rc"
}
known() { dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null | grep -qv '^not-installed$'; }
remove() { if known; then apt_get purge "$name"; fi; }
# A package left by a run that was stopped midway goes first; this run's goes
# at the end whatever happens.
remove
trap remove EXIT

# The file and its fields: the name apt is given, the version of the build,
# and dependencies that are the libraries the program links and ffmpeg.
version="$(sed -n 's/^project(vorlintashmer VERSION \([0-9.]*\) .*/\1/p' "$here/../../CMakeLists.txt")"
[ "$version" = "$(dpkg-deb -f "$deb" Version)" ] || fail "the package is version $(dpkg-deb -f "$deb" Version), the build $version"
[ "$(basename "$deb")" = "${name}_${version}_$(dpkg --print-architecture).deb" ] || fail "file name $(basename "$deb")"
depends="$(dpkg-deb -f "$deb" Depends)"
names="$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')"
echo "$names" | grep -qx ffmpeg || fail "does not depend on ffmpeg: $depends"
# The packages (and what they provide) of the libraries the packaged program
# links, as dpkg-shlibdeps reads them: its NEEDED entries.
unpacked="$(mktemp -d)"
dpkg-deb -x "$deb" "$unpacked"
program="$unpacked/usr/libexec/vorlintashmer/vorlintashmer"
loads="$(ldd "$program")"
libraries=()
for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  lib="$(awk -v n="$soname" '$1 == n {print $3}' <<<"$loads")"
  [ -n "$lib" ] || fail "the program's $soname is not found"
  real="$(realpath "$lib")"
  owner=""
  for path in "$lib" "$real" "/usr${lib#/usr}" "${lib#/usr}"; do
    owner="$(dpkg-query -S "$path" 2>/dev/null | sed -n '1s/:.*//p')" || owner=""
    [ -z "$owner" ] || break
  done
  [ -n "$owner" ] || fail "no package holds $lib"
  mapfile -t provides < <(dpkg-query -W -f='${Provides}' "$owner" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
  libraries+=("$owner" "${provides[@]}")
done
rm -rf "$unpacked"
for n in $(echo "$names" | grep -vx ffmpeg); do
  printf '%s\n' "${libraries[@]}" | grep -qx "$n" || fail "depends on $n, which holds no library the program loads"
done

apt_get install "$deb"
known || fail "apt did not install it"
mapfile -t listed < <(dpkg -L "$name")
own_files=()
for p in "${listed[@]}"; do
  [ -e "$p" ] || [ -L "$p" ] || fail "dpkg lists $p, which is not there"
  if [ ! -d "$p" ] || [ -L "$p" ]; then own_files+=("$p"); fi
done
[ "${#own_files[@]}" -gt 0 ] || fail "dpkg lists no file"

desktop=/usr/share/applications/com.vorlintashmer.app.desktop
metainfo=/usr/share/metainfo/com.vorlintashmer.app.metainfo.xml
printf '%s\n' "${own_files[@]}" | grep -qx "$desktop" || fail "no $desktop"
printf '%s\n' "${own_files[@]}" | grep -qx "$metainfo" || fail "no $metainfo"
said="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate refuses $desktop: $said"
if grep -E ': (error|warning): ' <<<"$said"; then fail "desktop-file-validate warns about $desktop"; fi
appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "appstreamcli refuses $metainfo"; }

# The installed program, from its menu entry.
/usr/bin/python3 "$here/installed_program.py" "$desktop"

remove
trap - EXIT
known && fail "dpkg still knows $name after the purge"
for p in "${own_files[@]}"; do
  if [ -e "$p" ] || [ -L "$p" ]; then fail "$p is still there after the purge"; fi
done
for p in "${listed[@]}"; do
  # A folder of its own (no other package's) goes with it.
  if [ -d "$p" ] && ! dpkg-query -S "$p" >/dev/null 2>&1; then fail "its folder $p is still there"; fi
done
echo "deb check: $(basename "$deb") installed with apt (${#own_files[@]} files), ran from its desktop entry, purged without a trace"
