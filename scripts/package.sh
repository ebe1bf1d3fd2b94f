#!/usr/bin/env bash
# Builds the program (as scripts/build.sh does, without tests) and makes its
# Debian package, build/package/vorlintashmer_VERSION_ARCH.deb, which
#   apt install ./build/package/vorlintashmer_*.deb
# installs with its menu entry. Needs dpkg-dev and file (scripts/install-deps.sh --tests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
for tool in dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "Making the package needs $tool (Debian packages dpkg-dev and file): run bash scripts/install-deps.sh --tests" >&2
    exit 1
  fi
done
bash scripts/build.sh
rm -rf "$BUILD_DIR/package"
cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$BUILD_DIR/package" >/dev/null
ls "$BUILD_DIR"/package/*.deb
