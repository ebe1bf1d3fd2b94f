#!/usr/bin/env bash
# Builds the page once as a stock Debian 12 would: Debian's own Node (18.20,
# too old for the page build) unpacked from its packages and first on PATH.
# scripts/install-deps.sh must see it is too old and bring the pinned Node
# into a tools folder, and the page must then build with that one. Everything
# happens in a temporary folder; Debian's Node finds its bundled parts under
# /usr/share/nodejs through an overlay seen by this check alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

if [ "${1:-}" != "--inside" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  version="$(apt-cache madison nodejs 2>/dev/null | awk '$3 ~ /dfsg/ {print $3; exit}')"
  if [ -z "$version" ]; then
    apt-get update -qq
    version="$(apt-cache madison nodejs | awk '$3 ~ /dfsg/ {print $3; exit}')"
  fi
  lib="$(apt-cache depends "nodejs=$version" | awk '/Depends: libnode/ {print $2; exit}')"
  parts="$(apt-cache depends "$lib=$version" | awk '/Depends: node-/ {print $2}')"
  # shellcheck disable=SC2086
  (cd "$work" && apt-get download -qq "nodejs=$version" "$lib=$version" $parts 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/debian"; done
  tar -C "$root" --exclude=ui/node_modules --exclude=ui/dist -cf - ui | tar -C "$work" -xf -
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare -m); else ns=(unshare -rm); fi
  if ! "${ns[@]}" true 2>/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then echo "old-node check: cannot make a mount namespace" >&2; exit 1; fi
    echo "old-node check SKIPPED: this user may not make a mount namespace (CI runs it as root)" >&2
    exit 0
  fi
  "${ns[@]}" bash "$0" --inside "$work"
  exit 0
fi

work="$2"
mount -t overlay overlay -o "lowerdir=$work/debian/usr/share:/usr/share" /usr/share
export PATH="$work/debian/usr/bin:$PATH" LD_LIBRARY_PATH="$work/debian/usr/lib/x86_64-linux-gnu"
export VORLIN_TOOLS_DIR="$work/tools"
old="$(node --version)"
case "$old" in v18.*) ;; *) echo "old-node check: expected Debian's Node 18 first on PATH, got $old" >&2; exit 1 ;; esac
node -e 'require("node:assert")(typeof fetch === "function")'  # Debian's Node runs, its bundled parts found

bash "$root/scripts/install-deps.sh"
# shellcheck source=scripts/node-env.sh
source "$root/scripts/node-env.sh"
vorlin_require_node
new="$(node --version)"
pinned="v$(sed -n 's/^NODE_PIN="\(.*\)"$/\1/p' "$root/scripts/install-deps.sh")"
[ "$new" = "$pinned" ] || { echo "old-node check: built with $new, not the pinned $pinned" >&2; exit 1; }
[ "$(command -v node)" = "$VORLIN_TOOLS_DIR/node/bin/node" ] || { echo "old-node check: node is $(command -v node)" >&2; exit 1; }
(cd "$work/ui" && npm ci --no-audit --no-fund --loglevel=error && npm run build --silent >/dev/null)
[ -s "$work/ui/dist/index.html" ] || { echo "old-node check: no page build" >&2; exit 1; }
echo "old-node check: Debian's Node $old was too old; the page built with Node $new from $VORLIN_TOOLS_DIR"
