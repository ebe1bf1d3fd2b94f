#!/usr/bin/env bash
# Screenshots of every route, light and dark, at 1280x992 and 1080x800, from
# the real window of the built program (build first: bash scripts/build.sh).
#   bash scripts/screenshots.sh [--out FOLDER] [--routes / /settings] ...
#   bash scripts/screenshots.sh --readme   # retakes docs/screenshot-dashboard.png
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's Python: it has selenium and GObject introspection.
exec /usr/bin/python3 tests/e2e/screenshots.py "$@"
