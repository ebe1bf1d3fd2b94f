# Sourced by the build and test scripts: puts the project's own Node (brought
# by scripts/install-deps.sh when the system one is too old for the page
# build) first on PATH, and stops with a clear message when no Node on PATH
# is new enough.
VORLIN_NODE_MIN="20.19.0"
VORLIN_TOOLS_DIR="${VORLIN_TOOLS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools}"

# True when `node` on PATH is at least VORLIN_NODE_MIN.
vorlin_node_new_enough() {
  local v
  v="$(node --version 2>/dev/null)" || return 1
  v="${v#v}"
  [ "$(printf '%s\n%s\n' "$VORLIN_NODE_MIN" "$v" | sort -V | head -n1)" = "$VORLIN_NODE_MIN" ]
}

if [ -x "$VORLIN_TOOLS_DIR/node/bin/node" ]; then
  PATH="$VORLIN_TOOLS_DIR/node/bin:$PATH"
  export PATH
fi

vorlin_require_node() {
  if ! vorlin_node_new_enough; then
    echo "The page build needs Node $VORLIN_NODE_MIN or newer; found $(node --version 2>/dev/null || echo none)." >&2
    echo "Run: bash scripts/install-deps.sh" >&2
    return 1
  fi
}
