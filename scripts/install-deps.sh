#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config gperf
  # media
  ffmpeg gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # images
  libjpeg62-turbo-dev libspng-dev libpng-dev libdeflate-dev libzopfli-dev
  libimagequant-dev libgif-dev libwebp-dev libtiff-dev
  # core
  nlohmann-json3-dev libre2-dev libboost-dev libspdlog-dev libfmt-dev
  libmagic-dev libbrotli-dev libicu-dev
  # shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth webkit2gtk-driver xdotool python3-gi gir1.2-gtk-3.0
  python3-pil libjpeg-turbo-progs webp pngquant optipng gifsicle
  libtiff-tools pngcheck
  # the page's emoji signs in screenshots of the real window
  fonts-noto-color-emoji
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nodejs npm
fi
