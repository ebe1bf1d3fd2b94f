"""What the window tests share: the program and page build to test, media
made with ffmpeg at test time, and the policy the page must be served with."""

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Session, WebDriverError  # noqa: E402,F401

BINARY = os.environ.get("VORLIN_BINARY", "")
UI_DIST = os.environ.get("VORLIN_UI_DIST", "")
FFMPEG = os.environ.get("VORLIN_FFMPEG") or shutil.which("ffmpeg") or "ffmpeg"

# The policy of the program, as the configuration writes it.
POLICY = ("default-src 'self'; "
          "img-src 'self' asset: http://asset.localhost asset: https://asset.localhost blob: data:; "
          "style-src 'unsafe-inline' 'self'; "
          "connect-src 'self' ipc: http://ipc.localhost ipc: https://ipc.localhost")


def directives(policy):
    out = {}
    for part in policy.split(";"):
        words = part.split()
        if words:
            out[words[0]] = words[1:]
    return out


def script_hashes():
    """One 'sha256-...' source per script file of the page build, over its
    text with CR LF as LF, in the order of their paths."""
    found = []
    for root, _, files in os.walk(UI_DIST):
        for name in files:
            if name.endswith((".js", ".mjs")):
                full = os.path.join(root, name)
                found.append(("/" + os.path.relpath(full, UI_DIST).replace(os.sep, "/"), full))
    hashes = []
    for _, full in sorted(found):
        with open(full, "rb") as f:
            text = f.read().replace(b"\r\n", b"\n")
        hashes.append("'sha256-" + base64.b64encode(hashlib.sha256(text).digest()).decode() + "'")
    return hashes


def ffmpeg(*args):
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", *args], check=True,
                   stdin=subprocess.DEVNULL)


def make_mp4(path, seconds=2, size="320x240", extra=()):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25", "-t", str(seconds),
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", *extra, path)
    return path


def make_webm(path, seconds=2):
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", str(seconds),
           "-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "300k", path)
    return path


def make_png(path, size="64x48"):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}", "-frames:v", "1", path)
    return path


class E2ETest(unittest.TestCase):
    """Makes a scratch folder (outside the app-data folder) per test class."""

    @classmethod
    def setUpClass(cls):
        if not BINARY or not os.path.exists(BINARY):
            raise unittest.SkipTest("VORLIN_BINARY is not set")
        cls.scratch = tempfile.mkdtemp(prefix="vorlin-e2e-files-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def session(self, **env):
        return Session(BINARY, env=env)

    # A call through the page's bridge module: {"value": v} or {"error": text}.
    @staticmethod
    def call(s, cmd, args=None, timeout=120):
        return s.execute_async("return await window.vorlinPage.bridge.invoke(arguments[0], arguments[1]);",
                               cmd, args or {}, timeout=timeout)

    @staticmethod
    def fetch(s, url, headers=None):
        """Status, headers and byte count of a request made by the page."""
        r = s.execute_async(
            "const r = await fetch(arguments[0], {headers: arguments[1]});"
            "const b = await r.arrayBuffer();"
            "return {status: r.status, length: b.byteLength, text: r.status === 200 && b.byteLength < 100000 ?"
            "  new TextDecoder().decode(b) : '', headers: Object.fromEntries(r.headers.entries())};",
            url, headers or {})
        if "error" in r:
            raise AssertionError(f"fetch {url} failed in the page: {r['error']}")
        return r["value"]


def main(own_display=False):
    """Runs the tests of the calling module, under a display of their own when
    there is none or when they need one to themselves (a test that moves the
    pointer must not meet other tests' windows)."""
    wants = own_display or not os.environ.get("DISPLAY")
    if wants and shutil.which("xvfb-run") and not os.environ.get("VORLIN_IN_XVFB"):
        env = dict(os.environ, VORLIN_IN_XVFB="1")
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24", sys.executable,
                                sys.argv[0], *sys.argv[1:]], env)
    unittest.main(verbosity=2)
