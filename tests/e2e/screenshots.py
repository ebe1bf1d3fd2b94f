#!/usr/bin/env python3
"""Screenshots of every route of the real program, in light and dark, at the
window sizes the page is drawn for, taken from the window itself (under a
virtual display of their own when there is none).

    screenshots.py [--out FOLDER] [--routes / /settings ...] [--themes light dark]
                   [--sizes 1280x992 1080x800] [--stats FILE.json]
    screenshots.py --readme          # docs/screenshot-dashboard.png, as the README shows it
                                     # (with the statistics of docs/screenshot-stats.json)

Files are named ROUTE-THEME-WxH.png ("dashboard-dark-1280x992.png"). The program
is the one CTest runs (VORLIN_BINARY, default build/bin/vorlintashmer); each
run starts with empty data, or with the statistics record of --stats in local
storage."""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
os.environ.setdefault("VORLIN_BINARY", os.path.join(ROOT, "build", "bin", "vorlintashmer"))
sys.path.insert(0, HERE)
import harness  # noqa: E402

ROUTES = {"/": "dashboard", "/compress": "compress-video", "/batch": "batch-videos",
          "/image-compress": "compress-image", "/image-batch": "batch-images", "/settings": "settings"}

# Until the splash has given way and the page stands still: its first
# heading (an h1, or the h2 of a page whose first view has no title) is
# shown at full opacity, no animation runs (but endless ones), and the
# document and the heading's place stay the same between two looks.
LOOK = """
    const splash = !!document.querySelector('[data-splash-progress]') ||
        [...document.querySelectorAll('#app *')].some(e => e.childElementCount === 0 &&
            /^Loading\\.\\.\\./.test((e.textContent || '').trim()) && e.getBoundingClientRect().width > 0);
    const h = document.querySelector('#app main h1') || document.querySelector('#app main h2');
    let opacity = h ? 1 : 0;
    for (let e = h; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    const busy = document.getAnimations().some(a => a.playState === 'running' &&
        !(a.effect && a.effect.getComputedTiming && a.effect.getComputedTiming().iterations === Infinity));
    const r = h ? h.getBoundingClientRect() : {x: 0, y: 0, width: 0};
    const ready = document.readyState === 'complete' && !splash && !busy && opacity === 1 && r.width > 0;
    return [ready, document.body.innerHTML.length, r.x, r.y, r.width];
"""


def settle(app, timeout=20):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        now = app.execute(LOOK)
        if now[0] and now == last:
            time.sleep(0.2)  # images decoding, the last frame painted
            return
        last = now
        time.sleep(0.3)
    raise TimeoutError(f"the page did not settle: {last}")


def size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def take(out, routes, themes, sizes, stats=None, names=None):
    """One program run per theme: each route loaded fresh (as when it is the
    first one opened), then shot at each size."""
    taken = []
    for theme in themes:
        storage = {"theme": theme}
        if stats is not None:
            storage["vorlin_tashmer_stats"] = stats
        with harness.App(storage=storage, size=sizes[0]) as app:
            for route in routes:
                app.navigate(route)
                for w, h in sizes:
                    app.set_size(w, h)
                    settle(app)
                    name = (names or {}).get((route, theme, (w, h))) or f"{ROUTES.get(route, route.strip('/'))}-{theme}-{w}x{h}"
                    path = app.screenshot(name, out)
                    taken.append(path)
                    print(path, flush=True)
    return taken


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", default=os.path.join(ROOT, "build", "screenshots"))
    p.add_argument("--routes", nargs="+", default=list(ROUTES))
    p.add_argument("--themes", nargs="+", default=["light", "dark"], choices=["light", "dark"])
    p.add_argument("--sizes", nargs="+", type=size, default=list(harness.SIZES.values()))
    p.add_argument("--stats", help="a statistics record (JSON file) to put in local storage first")
    p.add_argument("--readme", action="store_true", help="retake docs/screenshot-dashboard.png")
    a = p.parse_args()

    if not os.path.exists(harness.BINARY):
        sys.exit(f"no program at {harness.BINARY}: build first (bash scripts/build.sh) or set VORLIN_BINARY")
    if not os.environ.get("DISPLAY") and not os.environ.get("VORLIN_IN_XVFB"):
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24", sys.executable,
                                *sys.argv], dict(os.environ, VORLIN_IN_XVFB="1"))
    stats = None
    if a.stats:
        with open(a.stats, encoding="utf-8") as f:
            stats = json.load(f)
    if a.readme:
        # The dashboard as after a few jobs: the statistics of docs/screenshot-stats.json.
        if stats is None:
            with open(os.path.join(ROOT, "docs", "screenshot-stats.json"), encoding="utf-8") as f:
                stats = json.load(f)
        take(os.path.join(ROOT, "docs"), ["/"], ["dark"], [harness.SIZES["wide"]], stats,
             {("/", "dark", harness.SIZES["wide"]): "screenshot-dashboard"})
    else:
        take(a.out, a.routes, a.themes, a.sizes, stats)


if __name__ == "__main__":
    main()
