"""A small WebDriver client (plain HTTP, standard library only) that runs the
real program under WebKitWebDriver, with its own app-data folder."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Session:
    """One driven run of the program: start() launches the driver and the
    program, quit() ends both and removes the temporary data folder."""

    def __init__(self, binary, env=None, args=None):
        self.binary = binary
        self.args = args or []
        self.data_home = tempfile.mkdtemp(prefix="vorlin-e2e-")
        self.env = dict(os.environ)
        self.env["XDG_DATA_HOME"] = self.data_home
        self.env.update(env or {})
        self.driver = None
        self.base = None
        self.id = None

    @property
    def app_data(self):
        return os.path.join(self.data_home, "com.vorlintashmer.app")

    def start(self, timeout=60):
        port = free_port()
        self.driver = subprocess.Popen(
            [shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver", f"--port={port}"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 20
        while True:
            try:
                self._call("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not come up")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args}}}}
        value = self._call("POST", "/session", caps, timeout=timeout)
        self.id = value["sessionId"]
        return self

    def quit(self):
        try:
            if self.id:
                self._call("DELETE", f"/session/{self.id}", timeout=20)
        except Exception:
            pass
        finally:
            self.id = None
            if self.driver:
                self.driver.terminate()
                try:
                    self.driver.wait(10)
                except subprocess.TimeoutExpired:
                    self.driver.kill()
                    self.driver.wait()
                self.driver = None
            shutil.rmtree(self.data_home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.quit()

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                answer = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b"{}")
            v = answer.get("value", {})
            raise WebDriverError(f"{v.get('error')}: {v.get('message')}") from None
        return answer.get("value")

    # ---- page access ------------------------------------------------------

    def execute(self, script, *args):
        return self._call("POST", f"/session/{self.id}/execute/sync",
                          {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        """Runs `script` as the body of an async function; its return value
        (or thrown value, as {"error": ...}) comes back."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   "(async (...args) => {" + script + "})(...Array.from(arguments).slice(0, -1))"
                   ".then(v => done({value: v === undefined ? null : v}),"
                   "      e => done({error: typeof e === 'string' ? e : String(e), isString: typeof e === 'string'}));")
        self._call("POST", f"/session/{self.id}/timeouts", {"script": int(timeout * 1000)})
        return self._call("POST", f"/session/{self.id}/execute/async",
                          {"script": wrapped, "args": list(args)}, timeout=timeout + 10)

    def navigate(self, url):
        self._call("POST", f"/session/{self.id}/url", {"url": url})

    def url(self):
        return self._call("GET", f"/session/{self.id}/url")

    def title(self):
        return self._call("GET", f"/session/{self.id}/title")

    def window_rect(self):
        return self._call("GET", f"/session/{self.id}/window/rect")

    def screenshot_png(self):
        import base64
        return base64.b64decode(self._call("GET", f"/session/{self.id}/screenshot"))

    def wait_for(self, script, timeout=30, interval=0.1, *args):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.execute(script, *args)
            if last:
                return last
            time.sleep(interval)
        raise WebDriverError(f"timed out waiting for: {script} (last {last!r})")

    def wait_ready(self, timeout=30):
        """Until the page and its bridge are up."""
        self.wait_for("return !!(window.vorlinPage && window.__VORLIN__) && document.readyState === 'complete'",
                      timeout)
        self.execute_async("await window.vorlinPage.ready;")


def _element_key():
    return "element-6066-11e4-a52e-4f735466cecf"


def find(session, css):
    value = session._call("POST", f"/session/{session.id}/element", {"using": "css selector", "value": css})
    return value[_element_key()]


def click(session, css):
    session._call("POST", f"/session/{session.id}/element/{find(session, css)}/click", {})
