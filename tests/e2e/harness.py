"""What the window tests share: the real program driven through WebKitWebDriver
with Debian's python3-selenium, media made with ffmpeg at test time, and the
policy the page must be served with.

A page test in short:

    from harness import E2ETest, Keys, main, make_mp4

    class Dashboard(E2ETest):
        def test_statistics_show(self):
            with self.app(storage={"vorlin_tashmer_stats": {...}}, theme="dark", size=(1080, 800)) as app:
                app.wait_text("Total Saved")
                app.click_text("Settings")          # or app.click("css selector")
                app.keys(Keys.CONTROL, "=")         # keys pressed together, released in reverse
                app.screenshot("dashboard-dark")    # PNG into VORLIN_SCREENSHOTS (or a temp folder)
                app.restart()                       # same data folder, local storage kept

    if __name__ == "__main__":
        main()                                      # main(own_display=True) when the test moves the pointer

`App(...)` (or `self.app(...)`, which also skips when there is no program) starts
one run of the program, each with its own:
- data: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME in a temporary
  root; `app.app_data` is the application's data folder, `app.cache_dir` its
  cache folder ("assets"). `restart()` keeps them, `quit()` removes them.
- dialogs: every open/save dialog reads `app.answer_file` afresh.
  `app.answer_dialog(path)` sets the next answers, `answer_dialog(None)` makes
  them "cancelled" (the start-up default unless `dialog=` or
  VORLIN_TEST_DIALOG_ANSWER in `env` says otherwise).
- session bus: a private dbus-daemon (`private_bus=True`, the default), so a
  test never reaches the desktop it runs on; `file_manager=True` also puts a
  recording file manager on it (`app.bus.shown`: the URIs it was asked to show).
- local storage: `storage={key: value}` is written before the page under test
  loads (texts as they are, anything else as JSON); `theme="dark"` is short for
  `storage={"theme": "dark"}`; `path="/settings"` is the route loaded.
- window: `size=(1280, 992)` (the default) or `(1080, 800)`; `set_size(w, h)`.
- `env={...}`: further environment variables for the program.

On a run: `driver` (the selenium WebDriver), `execute` / `execute_async` (an
async function body whose result comes back as {"value": v} or
{"error": text, "isString": bool}), `invoke(cmd, args)` (a command through the
shell's bridge, whatever page is shown), `wait_for(script)`, `wait_css`,
`wait_text`, `wait_gone_text`, `text()`, `find`, `find_all`, `click`,
`click_text`, `press` (a click once the page stands still and the target is
scrolled into view: the one to use on an animated page), `wait_still`,
`type_text`, `keys`, `wheel`, `right_click`, `set_storage`, `storage`,
`set_theme`, `reload`, `navigate(path)`, `screenshot(name)`,
`window_rect`, `screen_point`, `origin`, `log()` (what the driver and program
printed). Two use the display's real pointer and keyboard and so need
`main(own_display=True)`: `drop_files(paths)` (a drag from another program's
window) and `wheel(..., modifier=Keys.CONTROL)` (the driver's wheel carries no
modifier keys). A page's own key listeners may stop an event before one of
yours on the same target sees it: listen in the capture phase on window.

`until(check, timeout, failure)` polls a Python check the way `wait_for`
polls a script.

`main()` runs the module's tests under a display of their own when needed and,
where the machine allows it, in a network namespace of their own: the page
server then always gets its fixed port, so local storage survives restarts
even while other window tests run beside it, and nothing can leave the machine
(so a test that the page's policy refuses remote requests watches for the
"securitypolicyviolation" event rather than for a failed request alone).
"""

import base64
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import (StaleElementReferenceException, TimeoutException,  # noqa: F401
                                        WebDriverException)
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.webdriver import WebDriver as RemoteWebDriver
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.service import Service

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = os.environ.get("VORLIN_BINARY", "")
UI_DIST = os.environ.get("VORLIN_UI_DIST", "")
FFMPEG = os.environ.get("VORLIN_FFMPEG") or shutil.which("ffmpeg") or "ffmpeg"
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
SCREENSHOTS = os.environ.get("VORLIN_SCREENSHOTS", "")
# Set by scripts/soak.sh: the program runs under exit_recorder.py, which notes
# an end by a signal here.
EXIT_LOG = os.environ.get("VORLIN_E2E_EXIT_LOG", "")

# The policy of the program, as the configuration writes it: "$ORIGIN" is the
# page server's own origin, filled in when it is served (see policy()).
POLICY = ("default-src 'self'; "
          "img-src 'self' asset: $ORIGIN blob: data:; "
          "style-src 'unsafe-inline' 'self'; "
          "connect-src 'self' ipc: $ORIGIN")


def policy(origin):
    """The policy as the program at `origin` serves it."""
    return POLICY.replace("$ORIGIN", origin)

SIZES = {"wide": (1280, 992), "minimum": (1080, 800)}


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


# ---- media ------------------------------------------------------------------

def ffmpeg(*args):
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", *args], check=True,
                   stdin=subprocess.DEVNULL)


_VIDEO_CODECS = {
    ".mp4": ("-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"),
    ".mov": ("-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"),
    ".mkv": ("-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"),
    ".webm": ("-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "300k"),
    ".avi": ("-c:v", "mpeg4", "-q:v", "5"),
}
_AUDIO_CODECS = {".webm": ("-c:a", "libopus"), ".avi": ("-c:a", "mp3")}


def make_video(path, seconds=2, size="320x240", rate=25, audio=False, extra=()):
    """A test-pattern clip in the container its extension names (mp4, mov,
    mkv, webm, avi), with a tone when `audio` is set."""
    ext = os.path.splitext(path)[1].lower()
    inputs = ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}"]
    codecs = list(_VIDEO_CODECS[ext])
    if audio:
        inputs += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
        codecs += list(_AUDIO_CODECS.get(ext, ("-c:a", "aac")))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    ffmpeg(*inputs, "-t", str(seconds), *codecs, *extra, path)
    return path


def make_mp4(path, seconds=2, size="320x240", extra=()):
    return make_video(path, seconds=seconds, size=size, extra=extra)


def make_webm(path, seconds=2):
    return make_video(path, seconds=seconds)


def make_image(path, size="64x48"):
    """A test-pattern picture in the format its extension names (png, jpg,
    webp, gif, tiff, bmp)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}", "-frames:v", "1", path)
    return path


make_png = make_image


# ---- a private session bus ------------------------------------------------

class PrivateBus:
    """A dbus-daemon of the test's own; with `file_manager` a stand-in for the
    desktop's file manager that records what it is asked to show."""

    def __init__(self, file_manager=False):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            self.daemon.kill()
            self.daemon.wait()
            raise RuntimeError("dbus-daemon gave no address")
        self.shown = []
        self._loop = None
        if file_manager:
            self._serve_file_manager()

    def _serve_file_manager(self):
        from gi.repository import Gio, GLib
        xml = ("<node><interface name='org.freedesktop.FileManager1'>"
               "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
               "<arg type='s' name='StartupId' direction='in'/></method>"
               "<method name='ShowFolders'><arg type='as' name='URIs' direction='in'/>"
               "<arg type='s' name='StartupId' direction='in'/></method>"
               "</interface></node>")
        ready = threading.Event()

        def serve():
            ctx = GLib.MainContext.new()
            ctx.push_thread_default()
            self._loop = GLib.MainLoop.new(ctx, False)
            bus = Gio.DBusConnection.new_for_address_sync(
                self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

            def on_call(conn, sender, path, iface, method, params, invocation):
                self.shown.extend(params.unpack()[0])
                invocation.return_value(None)

            node = Gio.DBusNodeInfo.new_for_xml(xml)
            bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)
            bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.FileManager1", 0)), None,
                          Gio.DBusCallFlags.NONE, -1, None)
            ready.set()
            self._loop.run()
            bus.close_sync(None)
            ctx.pop_thread_default()

        self._thread = threading.Thread(target=serve, daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("the stand-in file manager did not come up")

    def close(self):
        if self._loop:
            self._loop.quit()
            self._thread.join(5)
        self.daemon.terminate()
        self.daemon.wait(10)
        self.daemon.stdout.close()


# ---- one run of the program -----------------------------------------------

class _Options(webdriver.WebKitGTKOptions):
    """No browser name asked for: the driver is to take whatever program it
    is given, not only the one its own default names."""

    @property
    def default_capabilities(self):
        return {}


class _Driver(webdriver.WebKitGTK):
    """selenium's WebKitGTK driver, with the environment of our choosing for
    WebKitWebDriver and so for the program it starts."""

    def __init__(self, options, env, log_path, timeout=60):
        self.service = Service(DRIVER, env=env, log_path=log_path)
        self.service.start()
        # The driver waits for ever on a program that never comes up: end it
        # when the program has died or the time is up, so the session fails.
        done = threading.Event()
        gave_up = []

        def watch():
            pid, deadline, seen = self.service.process.pid, time.monotonic() + timeout, False
            while not done.wait(0.1):
                kids = _children(pid)
                died = any(not _alive(k) for k in kids) or (seen and not kids)
                seen = seen or bool(kids)
                if died or time.monotonic() > deadline:
                    gave_up.append("the program ended" if died else f"no session after {timeout} s")
                    self.service.process.kill()
                    return

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            RemoteWebDriver.__init__(self, command_executor=self.service.service_url, options=options)
        except Exception as e:
            self.service.stop()
            if gave_up:
                raise RuntimeError(gave_up[0]) from e
            raise
        finally:
            done.set()
            watcher.join()
        self._is_remote = False


def until(check, timeout, failure, interval=0.05):
    """Calls `check` until it returns something true, which comes back. Past
    `timeout` seconds: AssertionError with `failure` (a text, or a function
    that makes it then, to tell what was seen instead)."""
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError(failure() if callable(failure) else failure)
        time.sleep(interval)


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class App:
    def __init__(self, binary=None, env=None, storage=None, theme=None, path="/", size=SIZES["wide"],
                 dialog=None, private_bus=True, file_manager=False, args=()):
        self.binary = binary or BINARY
        self.args = list(args)
        self.root = tempfile.mkdtemp(prefix="vorlin-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.root, "data")
        self.answer_file = os.path.join(self.root, "dialog-answer")
        for d in (self.home, self.data_home):
            os.makedirs(d)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            # One plugin registry for every run, not a scan per private cache.
            "GST_REGISTRY": os.path.join(tempfile.gettempdir(), f"vorlin-e2e-gst-registry-{os.getuid()}.bin"),
            "VORLIN_TEST_DIALOG_ANSWER_FILE": self.answer_file,
        })
        self.env.update(env or {})
        if dialog is not None or "VORLIN_TEST_DIALOG_ANSWER" not in self.env:
            self.answer_dialog(dialog)
        self.first_storage = dict(storage or {})
        if theme is not None:
            self.first_storage["theme"] = theme
        self.first_path = path
        self.size = size
        self.want_bus, self.want_file_manager = private_bus, file_manager
        self.bus = None
        self.driver = None
        self.program = None
        self.window_owner = None
        self.log_path = os.path.join(self.root, "driver.log")

    # ---- life --------------------------------------------------------------

    @property
    def app_data(self):
        return os.path.join(self.data_home, "com.vorlintashmer.app")

    @property
    def cache_dir(self):
        return os.path.join(self.app_data, "assets")

    def start(self, timeout=60):
        if self.want_bus and not self.bus:
            self.bus = PrivateBus(file_manager=self.want_file_manager)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        options = _Options()
        options.binary_location = self.binary
        if EXIT_LOG:
            options.binary_location = os.path.join(HERE, "exit_recorder.py")
            self.env["VORLIN_E2E_PROGRAM"] = self.binary
            self.env["VORLIN_E2E_TEST"] = os.path.basename(sys.argv[0])
        for a in self.args:
            options.add_argument(a)
        try:
            self.driver = _Driver(options, self.env, self.log_path)
        except Exception as e:
            self._close_bus()
            raise RuntimeError(f"the program did not start under the driver: {e}\n"
                               f"--- what it printed:\n{self.log()[-4000:]}") from e
        kids = _children(self.driver.service.process.pid)
        self.program = kids[0] if kids else None
        # The process whose windows these are: the program, or under the exit
        # recorder (scripts/soak.sh) the recorder's own child.
        self.window_owner = self.program
        if EXIT_LOG and self.program:
            self.window_owner = (_children(self.program) or [self.program])[0]
        self.driver.set_script_timeout(timeout)
        if self.size:
            self.set_size(*self.size)
        self.wait_ready(timeout)
        if self.first_storage or self.first_path != "/":
            if self.first_storage:
                self.set_storage(self.first_storage)
            self.navigate(self.first_path)
        return self

    def quit(self, keep_data=False):
        """Ends the program and its driver; the temporary root goes too unless
        `keep_data` (or VORLIN_E2E_KEEP=1)."""
        try:
            if self.driver:
                try:
                    self.driver.quit()
                except Exception:
                    pass
            # The program writes local storage on its way out: let it finish.
            if self.program:
                deadline = time.monotonic() + 15
                while _alive(self.program) and time.monotonic() < deadline:
                    time.sleep(0.05)
                if _alive(self.program):
                    os.kill(self.program, 9)
        finally:
            self.driver = None
            self.program = None
            if not keep_data:
                self._close_bus()
                if os.environ.get("VORLIN_E2E_KEEP") != "1":
                    shutil.rmtree(self.root, ignore_errors=True)

    def restart(self, path=None):
        """Ends the program and starts it again on the same data folder: what
        a user who closes and reopens the window sees."""
        origin = self.origin
        self.quit(keep_data=True)
        self.first_storage = {}
        self.first_path = path or "/"
        self.start()
        if self.origin != origin:
            raise AssertionError(f"the page came back on {self.origin}, not {origin}: its local storage "
                                 "is another origin's (was the fixed port taken?)")
        return self

    def _close_bus(self):
        if self.bus:
            self.bus.close()
            self.bus = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.quit()

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- dialogs -------------------------------------------------------------

    def answer_dialog(self, path):
        """The answer of every dialog from now on: a path, or None for cancelled."""
        with open(self.answer_file + ".part", "w", encoding="utf-8") as f:
            f.write("" if path is None else str(path))
        os.replace(self.answer_file + ".part", self.answer_file)

    # ---- scripts -------------------------------------------------------------

    def execute(self, script, *args):
        return self.driver.execute_script(script, *args)

    def execute_async(self, script, *args, timeout=60):
        """Runs `script` as the body of an async function; its return value
        (or thrown value) comes back as {"value": v} or {"error": text,
        "isString": bool}."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   "(async (...args) => {" + script + "})(...Array.from(arguments).slice(0, -1))"
                   ".then(v => done({value: v === undefined ? null : v}),"
                   "      e => done({error: typeof e === 'string' ? e : String(e), isString: typeof e === 'string'}));")
        self.driver.set_script_timeout(timeout)
        return self.driver.execute_async_script(wrapped, *args)

    def invoke(self, cmd, args=None, timeout=120):
        """A command through the shell's bridge: {"value": v} or {"error": text, ...}."""
        return self.execute_async("return await window.__VORLIN__.invoke(arguments[0], arguments[1]);",
                                  cmd, args or {}, timeout=timeout)

    def wait_for(self, script, timeout=30, interval=0.1, *args):
        """Until `script` (a function body) returns something true; that comes back."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            last = self.execute(script, *args)
            if last:
                return last
            if time.monotonic() > deadline:
                raise TimeoutException(f"timed out waiting for: {script} (last {last!r})")
            time.sleep(interval)

    def wait_ready(self, timeout=30):
        """Until the document has loaded with the shell's bridge in it."""
        self.wait_for("return !!window.__VORLIN__ && document.readyState === 'complete'", timeout)
        self.execute_async("if (window.vorlinPage && window.vorlinPage.ready) await window.vorlinPage.ready;")

    # ---- the page ------------------------------------------------------------

    @property
    def origin(self):
        return self.execute("return location.origin")

    def url(self):
        return self.driver.current_url

    def title(self):
        return self.driver.title

    def navigate(self, path):
        """Loads `path` (a route, or a whole address) and waits for the document."""
        self.driver.get(path if "://" in path else self.origin + path)
        self.wait_ready()

    def reload(self):
        self.driver.refresh()
        self.wait_ready()

    def set_storage(self, items):
        """Writes local storage: texts as they are, other values as JSON; None removes the key."""
        for key, value in items.items():
            if value is None:
                self.execute("localStorage.removeItem(arguments[0])", key)
            else:
                text = value if isinstance(value, str) else json.dumps(value)
                self.execute("localStorage.setItem(arguments[0], arguments[1])", key, text)

    def storage(self, key, parse=False):
        text = self.execute("return localStorage.getItem(arguments[0])", key)
        return json.loads(text) if parse and text is not None else text

    def set_theme(self, theme):
        """Stores the theme ("dark" or "light") and loads the page again, as a restart would show it."""
        self.set_storage({"theme": theme})
        self.reload()

    def set_size(self, width, height):
        self.driver.set_window_size(width, height)
        self.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]",
                      10, 0.05, width, height)

    def window_rect(self):
        return self.driver.get_window_rect()

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def find_all(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def wait_css(self, css, timeout=15, visible=True):
        """The first element matching `css` once it is there (and shown)."""
        def found(d):
            for e in d.find_elements(By.CSS_SELECTOR, css):
                try:
                    if not visible or e.is_displayed():
                        return e
                except StaleElementReferenceException:
                    # The page re-rendered the element between the two
                    # calls: look again.
                    continue
            return False
        return WebDriverWait(self.driver, timeout, 0.05).until(found, f"no element {css!r}")

    _BY_TEXT = """
        const [want, exact, css] = arguments;
        const norm = s => s.replace(/\\s+/g, ' ').trim();
        const shown = e => { const r = e.getBoundingClientRect(); const s = getComputedStyle(e);
          return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.opacity !== '0'; };
        let best = null;
        for (const e of document.querySelectorAll(css || 'body *')) {
          const t = norm(e.innerText || '');
          if (!(exact ? t === want : t.includes(want)) || !shown(e)) continue;
          if (!best || best.contains(e)) best = e;
        }
        return best;"""

    def find_text(self, text, exact=False, css=None):
        """The innermost shown element whose text contains (or is) `text`, or None."""
        return self.execute(self._BY_TEXT, text, exact, css)

    def wait_text(self, text, timeout=15, exact=False, css=None):
        """The innermost shown element whose text contains (or is) `text`, once there."""
        return WebDriverWait(self.driver, timeout, 0.05).until(
            lambda d: self.find_text(text, exact, css), f"no shown text {text!r}")

    def wait_gone_text(self, text, timeout=15, exact=False, css=None):
        WebDriverWait(self.driver, timeout, 0.05).until(
            lambda d: not self.find_text(text, exact, css), f"text {text!r} still shown")

    def text(self, css="body"):
        return self.find(css).text

    def click(self, target):
        """Clicks an element or the first shown match of a css selector, as the mouse would."""
        element = self.wait_css(target) if isinstance(target, str) else target
        ActionChains(self.driver).move_to_element(element).click().perform()
        return element

    def click_text(self, text, exact=False, css=None, timeout=15):
        return self.click(self.wait_text(text, timeout, exact, css))

    _STILL = ("return !document.getAnimations().some(a => a.playState === 'running' &&"
              " !(a.effect && a.effect.getComputedTiming().iterations === Infinity))")
    _BOX = "const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height]"

    def wait_still(self, timeout=30):
        """Until no entrance or exit animation moves the page (endless ones aside)."""
        self.wait_for(self._STILL, timeout, 0.05)

    def press(self, target, timeout=30):
        """Clicks like click(), but once the page stands still, the target
        scrolled into view at once (the page scrolls smoothly, which a click
        must not race) and its box the same between two looks. A css
        selector is looked up only then, so a re-render cannot replace it."""
        self.wait_still(timeout)
        element = self.wait_css(target) if isinstance(target, str) else target
        self.execute("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", element)
        last = None
        for _ in range(50):
            now = self.execute(self._BOX, element)
            if now == last:
                break
            last = now
            time.sleep(0.05)
        return self.click(element)

    def right_click(self, target="body"):
        element = self.wait_css(target) if isinstance(target, str) else target
        ActionChains(self.driver).context_click(element).perform()

    def type_text(self, target, text, clear=True):
        element = self.wait_css(target) if isinstance(target, str) else target
        if clear:
            element.clear()
        element.send_keys(text)
        return element

    def keys(self, *keys):
        """Presses `keys` together (Keys.CONTROL, "=") and releases them in reverse."""
        chain = ActionChains(self.driver)
        for k in keys:
            chain.key_down(k)
        for k in reversed(keys):
            chain.key_up(k)
        chain.perform()

    def wheel(self, target="body", dy=-120, modifier=None):
        """A wheel turn over an element (dy < 0: up). With a modifier key held
        (Keys.CONTROL, ...) it is a real pointer and key press of the display,
        since the driver's wheel carries no modifiers: run such tests with
        main(own_display=True)."""
        element = self.wait_css(target) if isinstance(target, str) else target
        if not modifier:
            ActionChains(self.driver).scroll_from_origin(_wheel_origin(element), 0, dy).perform()
            return
        x, y = self.screen_point(element)
        key = _XDOTOOL_KEYS[modifier]
        xdotool("mousemove", x, y)
        time.sleep(0.1)
        xdotool("keydown", key, "click", "4" if dy < 0 else "5", "keyup", key)

    def screen_point(self, element):
        """The middle of an element on the display (the window has no frame under Xvfb)."""
        rect = self.window_rect()
        box = self.execute("const r = arguments[0].getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];", element)
        return rect["x"] + int(box[0]), rect["y"] + int(box[1])

    def screenshot(self, name, folder=None, steady=True, tries=10):
        """The window as shown, into `folder` (or VORLIN_SCREENSHOTS, or the
        temporary root) as NAME.png; the path comes back. `steady`: once two
        shots in a row are the same, since a page may stand still before its
        last frame is painted (on a busy machine above all); with an endless
        animation the last of `tries` is kept."""
        folder = folder or SCREENSHOTS or os.path.join(self.root, "screenshots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        last = None
        for _ in range(tries if steady else 1):
            png = self.driver.get_screenshot_as_png()
            if png == last:
                break
            last = png
            time.sleep(0.3)
        with open(path, "wb") as f:
            f.write(last)
        return path

    # ---- drops ---------------------------------------------------------------

    def drop_files(self, paths, target=None):
        """Drags `paths` from a window of another program onto the window (its
        middle, or the element `target`) with the real pointer, as from a file
        manager. Run such tests with main(own_display=True)."""
        if isinstance(paths, str):
            paths = [paths]
        if target is None:
            rect = self.window_rect()
            tx, ty = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        else:
            tx, ty = self.screen_point(self.wait_css(target) if isinstance(target, str) else target)
        sx, sy = 1600, 1000
        source = subprocess.Popen([sys.executable, os.path.join(HERE, "drag_source.py"), str(sx), str(sy), *paths],
                                  stdout=subprocess.PIPE, text=True)
        try:
            if source.stdout.readline().strip() != "ready":
                raise AssertionError("the drag source did not show")
            time.sleep(0.3)
            xdotool("mousemove", sx + 100, sy + 100)
            xdotool("mousedown", 1)
            for i in range(1, 21):
                xdotool("mousemove", sx + 100 + (tx - sx - 100) * i // 20, sy + 100 + (ty - sy - 100) * i // 20)
                time.sleep(0.03)
            time.sleep(0.3)
            xdotool("mouseup", 1)
            source.wait(20)
        finally:
            if source.poll() is None:
                source.kill()
                source.wait()
            source.stdout.close()


def _wheel_origin(element):
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    return ScrollOrigin.from_element(element)


_XDOTOOL_KEYS = {Keys.CONTROL: "ctrl", Keys.SHIFT: "shift", Keys.ALT: "alt", Keys.META: "super",
                 Keys.COMMAND: "super"}


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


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

    @staticmethod
    def app(**options):
        """A run of the program (not started: use `with self.app(...) as app` or `.start()`)."""
        return App(**options)

    @staticmethod
    def fetch(app, url, headers=None):
        """Status, headers and byte count of a request made by the page."""
        r = app.execute_async(
            "const r = await fetch(arguments[0], {headers: arguments[1]});"
            "const b = await r.arrayBuffer();"
            "return {status: r.status, length: b.byteLength, text: r.status === 200 && b.byteLength < 100000 ?"
            "  new TextDecoder().decode(b) : '', headers: Object.fromEntries(r.headers.entries())};",
            url, headers or {})
        if "error" in r:
            raise AssertionError(f"fetch {url} failed in the page: {r['error']}")
        return r["value"]


# ---- running a test module --------------------------------------------------

def _own_network():
    """Whether this process may have a network namespace of its own (a loopback only)."""
    if os.getuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return None
    probe = ["unshare", "-n", "true"]
    if subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return None
    return probe[:-1]


def main(own_display=False):
    """Runs the tests of the calling module, under a display of their own when
    there is none or when they need one to themselves (a test that moves the
    pointer must not meet other tests' windows), and in a network of their own."""
    wants = own_display or not os.environ.get("DISPLAY")
    if wants and shutil.which("xvfb-run") and not os.environ.get("VORLIN_IN_XVFB"):
        env = dict(os.environ, VORLIN_IN_XVFB="1")
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24", sys.executable,
                                sys.argv[0], *sys.argv[1:]], env)
    if not os.environ.get("VORLIN_E2E_NETWORK"):
        unshare = _own_network()
        if unshare:
            env = dict(os.environ, VORLIN_E2E_NETWORK="own")
            os.execvpe(unshare[0], [*unshare, "--", sys.executable, sys.argv[0], *sys.argv[1:]], env)
        os.environ["VORLIN_E2E_NETWORK"] = "shared"
    if os.environ["VORLIN_E2E_NETWORK"] == "own":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    else:
        # Without a network of our own, window tests take turns so that each
        # finds the page server's fixed port free.
        lock = open(os.path.join(tempfile.gettempdir(), f"vorlin-e2e-{os.getuid()}.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
    unittest.main(verbosity=2)
