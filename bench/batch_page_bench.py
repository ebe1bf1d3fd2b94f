#!/usr/bin/env python3
"""The batch pages against the commands they run, in one run of the real
program, on folders made here: small images (and short clips for the video
page).

    batch_page_bench.py [BINARY] [--sizes 100,1000,10000] [--videos 20]
                        [--limit SECONDS] [--no-images]

For each size, in one program run: the scan of the page (folder button to its
"Found" notice) against the same get_file_metadata calls made one after
another from the page's script alone; the page's whole run ("Start Batch" to
its end notice) against the same commands (compress_image, the test whether
the target exists, move_file) called alone, one after another, on a copy of
the folder; the page's own cost per item, (page - alone) / items; and the
worst lateness of a 50 ms timer in the page while the page runs (beside its
worst lateness while the commands alone run, what the machine and the bridge
cost it without the page). A page run
that has not ended after --limit seconds is cut short and reported for the
items it did. Run under a display (xvfb-run -a ...); the binary defaults to
build/bin/vorlintashmer."""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

# The page's notices as they appear, and a 50 ms timer chain that keeps the
# worst time it fired late (and, where the engine reports them, long tasks).
PROBE = """
if (!window.__bench) {
  const b = window.__bench = {notices: [], late: 0, long: 0, longMax: 0, timing: false};
  const look = () => {
    for (const t of document.querySelectorAll('[data-sonner-toast]')) {
      const text = (t.textContent || '').trim();
      if (text && !t.__benchSeen) { t.__benchSeen = true; b.notices.push([performance.now(), text]); }
    }
  };
  new MutationObserver(look).observe(document.documentElement, {subtree: true, childList: true, characterData: true});
  let due = 0;
  const tick = () => {
    const now = performance.now();
    if (b.timing && due) b.late = Math.max(b.late, now - due);
    due = now + 50;
    setTimeout(tick, 50);
  };
  tick();
  try {
    if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
      b.longSupported = true;
      new PerformanceObserver(list => {
        if (!b.timing) return;
        for (const e of list.getEntries()) { b.long++; b.longMax = Math.max(b.longMax, e.duration); }
      }).observe({entryTypes: ['longtask']});
    }
  } catch (e) {}
}
"""

CLICK = """
const norm = s => s.replace(/\\s+/g, ' ').trim();
const b = [...document.querySelectorAll('button')].find(b => arguments[0].includes(norm(b.innerText)) && !b.disabled);
if (!b) return null;
b.click();
return performance.now();
"""

# The metadata calls of a scan, one after another.
METADATA_ALONE = """
const [paths] = args;
const t0 = performance.now();
for (const p of paths) await window.__VORLIN__.invoke('get_file_metadata', {filePath: p});
return performance.now() - t0;
"""

# What the page does per item, without the page: started in the background,
# polled for its end.
ALONE = """
const [kind, folder, paths, out] = arguments;
const inv = window.__VORLIN__.invoke;
window.__benchAlone = null;
(async () => {
  const t0 = performance.now();
  await inv('create_directory', {path: out});
  let i = 0;
  for (const p of paths) {
    const name = p.split('/').pop();
    let r;
    if (kind === 'image') {
      r = await inv('compress_image', {imagePath: p, convertToExtension: 'webp', quality: 75});
    } else {
      r = await inv('compress_video', {videoPath: p, convertToExtension: 'mp4', presetName: 'ironclad',
        videoId: 'bench-' + i, shouldMuteVideo: false, preferredEncoder: 'auto', quality: 50});
      await inv('get_file_metadata', {filePath: r.filePath});
    }
    const target = out + '/' + name.replace(/\\.[^./]+$/, '') + (kind === 'image' ? '.webp' : '.mp4');
    try { await inv('get_file_metadata', {filePath: target}); } catch (e) {}
    await inv('move_file', {from: r.filePath, to: target});
    i++;
  }
  window.__benchAlone = performance.now() - t0;
})().catch(e => { window.__benchAlone = 'failed: ' + e; });
"""


def files_processed(app):
    return app.execute("const s = localStorage.getItem('vorlin_tashmer_stats');"
                       "return s ? JSON.parse(s).filesProcessed : 0;")


def wait_notice(app, text, since, timeout):
    """The time (page clock) of the first notice with `text` raised after `since`."""
    return harness.until(
        lambda: next((t for t, n in app.execute("return window.__bench.notices") if t >= since and text in n), None),
        timeout, f"no notice {text!r}", 0.1)


def measure(binary, kind, n, source, limit):
    """One program run: the scan and the run of the page against the calls alone."""
    root = tempfile.mkdtemp(prefix="vorlin-batch-bench-")
    try:
        page_dir = os.path.join(root, "page")
        alone_dir = os.path.join(root, "alone")
        ext = os.path.splitext(source)[1]
        names = [f"item-{i:05d}{ext}" for i in range(n)]
        for d in (page_dir, alone_dir):
            os.makedirs(d)
            for name in names:
                shutil.copyfile(source, os.path.join(d, name))
        route, noun = ("/image-batch", "image") if kind == "image" else ("/batch", "video")
        with harness.App(binary=binary, path=route) as app:
            app.wait_css(f"[data-page={'batch-images' if kind == 'image' else 'batch-videos'}]", timeout=60)
            app.execute(PROBE)
            paths = [os.path.join(alone_dir, name) for name in names]
            meta_ms = app.execute_async(METADATA_ALONE, paths, timeout=1800)["value"]

            app.answer_dialog(page_dir)
            t0 = app.execute(CLICK, ["Select Folder"])
            t1 = wait_notice(app, f"Found {n} {noun}(s)", t0, 1800)
            scan_ms = t1 - t0
            time.sleep(1)

            # The same timer during the calls alone: what the machine and the
            # bridge cost it without the page.
            app.execute("window.__bench.late = 0; window.__bench.timing = true;")
            app.execute(ALONE, kind, alone_dir, paths, os.path.join(alone_dir, "Vorlintashmer Output"))
            alone = harness.until(lambda: app.execute("return window.__benchAlone"), 7200, "the calls alone did not end", 0.2)
            if isinstance(alone, str):
                raise RuntimeError(alone)
            late_alone = app.execute("window.__bench.timing = false; return window.__bench.late")
            time.sleep(1)

            before = files_processed(app)
            app.execute("window.__bench.late = 0; window.__bench.long = 0; window.__bench.longMax = 0;"
                        "window.__bench.timing = true;")
            start = app.execute(CLICK, ["Start Batch"])
            started = time.monotonic()
            end = None
            while time.monotonic() - started < limit:
                got = app.execute("return window.__bench.notices.filter(x => x[0] >= arguments[0] &&"
                                  " x[1].includes('Batch compression completed!')).map(x => x[0])[0] || null", start)
                if got:
                    end = got
                    break
                time.sleep(0.5)
            done = files_processed(app) - before
            now = app.execute("return performance.now()")
            probe = app.execute("window.__bench.timing = false; return window.__bench")
            page_ms = (end or now) - start
            if end is None:
                app.execute(CLICK, ["Pause"])
        return {"kind": kind, "n": n, "meta_ms": meta_ms, "scan_ms": scan_ms, "alone_ms": alone,
                "page_ms": page_ms, "done": done, "finished": end is not None, "late_ms": probe["late"],
                "late_alone_ms": late_alone,
                "long": probe["long"] if probe.get("longSupported") else None, "long_max": probe["longMax"]}
    finally:
        shutil.rmtree(root, ignore_errors=True)


def report(r):
    n, done = r["n"], r["done"]
    alone_per = r["alone_ms"] / n
    lines = [f"{r['kind']}s, {n} items:"]
    lines.append(f"  scan {r['scan_ms'] / 1000:.2f} s, metadata calls alone {r['meta_ms'] / 1000:.2f} s, "
                 f"ratio {r['scan_ms'] / max(r['meta_ms'], 1e-9):.2f}")
    if r["finished"]:
        lines.append(f"  run {r['page_ms'] / 1000:.2f} s, commands alone {r['alone_ms'] / 1000:.2f} s, "
                     f"ratio {r['page_ms'] / r['alone_ms']:.2f}; page cost per item "
                     f"{(r['page_ms'] - r['alone_ms']) / n:.1f} ms")
    else:
        per = r["page_ms"] / max(done, 1)
        lines.append(f"  run cut short after {r['page_ms'] / 1000:.0f} s with {done}/{n} items done "
                     f"({per:.0f} ms per item against {alone_per:.1f} ms alone, ratio {per / alone_per:.1f}); "
                     f"page cost per item {per - alone_per:.0f} ms")
    long = "" if r["long"] is None else f", {r['long']} long tasks (worst {r['long_max']:.0f} ms)"
    lines.append(f"  worst lateness of a 50 ms timer during the run {r['late_ms']:.0f} ms{long} "
                 f"(during the commands alone {r['late_alone_ms']:.0f} ms)")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "bin", "vorlintashmer"))
    parser.add_argument("--sizes", default="100,1000,10000")
    parser.add_argument("--videos", type=int, default=20)
    parser.add_argument("--limit", type=float, default=1800, help="seconds a page run may take")
    parser.add_argument("--no-images", action="store_true")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    media = tempfile.mkdtemp(prefix="vorlin-batch-bench-media-")
    try:
        if not args.no_images:
            image = harness.make_image(os.path.join(media, "small.png"), size="32x24")
            for n in [int(s) for s in args.sizes.split(",") if s]:
                print(report(measure(binary, "image", n, image, args.limit)), flush=True)
        if args.videos:
            clip = harness.make_video(os.path.join(media, "short.mp4"), seconds=1, size="160x120", rate=10)
            print(report(measure(binary, "video", args.videos, clip, args.limit)), flush=True)
    finally:
        shutil.rmtree(media, ignore_errors=True)


if __name__ == "__main__":
    main()
