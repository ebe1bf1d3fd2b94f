#!/usr/bin/env python3
"""Start-up to the page's first load, the real program against a minimal
WebKitGTK window that loads the same page (ui/dist over plain HTTP), in one
run; then the resident memory of each once idle.

    startup_bench.py BUILD_BIN_DIR UI_DIST [RUNS]

Both are started by WebKitWebDriver, and each is timed from the moment the
session is asked for to the page's own load-event end, so the driver's share
is the same on both sides. Memory is the sum over the program and the web
processes it started. Run under a display (xvfb-run -a ...)."""

import functools
import http.server
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import _Driver, _Options  # noqa: E402

LOADED = ("const n = performance.getEntriesByType('navigation')[0];"
          "return n && n.loadEventEnd > 0 && location.protocol === 'http:' ?"
          " performance.timeOrigin + n.loadEventEnd : 0;")


def tree_rss_kib(root_pid):
    """Resident memory of a process and all its descendants, in KiB."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(d))
        except (OSError, IndexError, ValueError):
            pass
    total, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(binary, args):
    options = _Options()
    options.binary_location = binary
    for a in args:
        options.add_argument(a)
    data = tempfile.mkdtemp(prefix="vorlin-bench-")
    env = dict(os.environ, XDG_DATA_HOME=data)
    t0 = time.time() * 1000
    driver = _Driver(options, env, os.devnull)
    try:
        deadline = time.monotonic() + 60
        loaded = 0
        while not loaded and time.monotonic() < deadline:
            loaded = driver.execute_script(LOADED)
            if not loaded:
                time.sleep(0.02)
        if not loaded:
            raise RuntimeError(f"{binary}: the page did not load")
        time.sleep(2.0)  # idle
        pid = driver.service.process.pid
        program = [p for p in os.listdir("/proc") if p.isdigit() and _is_child_running(int(p), pid, binary)]
        rss = sum(tree_rss_kib(int(p)) for p in program)
        return loaded - t0, rss
    finally:
        driver.quit()
        shutil.rmtree(data, ignore_errors=True)


def _is_child_running(pid, driver_pid, binary):
    try:
        with open(f"/proc/{pid}/stat") as f:
            ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        return ppid == driver_pid and os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary)
    except OSError:
        return False


def main():
    bin_dir, dist = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    real = os.path.join(bin_dir, "vorlintashmer")
    minimal = os.path.join(bin_dir, "startup_minimal")

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=dist)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = f"http://127.0.0.1:{server.server_address[1]}/"

    one_run(real, [])  # warm the caches of both once
    one_run(minimal, [page])
    results = {"real": [], "minimal": []}
    for _ in range(runs):
        results["real"].append(one_run(real, []))
        results["minimal"].append(one_run(minimal, [page]))
    server.shutdown()

    med = {k: statistics.median(t for t, _ in v) for k, v in results.items()}
    rss = {k: statistics.median(m for _, m in v) for k, v in results.items()}
    print(f"startup to first load, median of {runs}: real {med['real']:.0f} ms, "
          f"minimal WebKitGTK window {med['minimal']:.0f} ms, ratio {med['real'] / med['minimal']:.2f}")
    print(f"idle resident memory (program + web processes): real {rss['real'] / 1024:.1f} MiB, "
          f"minimal {rss['minimal'] / 1024:.1f} MiB, ratio {rss['real'] / rss['minimal']:.2f}")


if __name__ == "__main__":
    main()
