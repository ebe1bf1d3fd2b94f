"""The compress-video page as its window tests use it: the program started on
the page, its controls found by what they say, and facts about the outputs."""

import hashlib
import json
import os
import shutil
import subprocess
import time

from harness import FFMPEG, App, ffmpeg
from selenium.webdriver.common.by import By

FFPROBE = shutil.which("ffprobe") or os.path.join(os.path.dirname(FFMPEG), "ffprobe")


def make_clip(path, seconds, size, rate=30, sound=True):
    args = ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}"]
    if sound:
        args += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"]
    args += ["-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    if sound:
        args += ["-c:a", "aac", "-shortest"]
    ffmpeg(*args, path)
    return path


def probe(path):
    out = subprocess.run([FFPROBE, "-v", "error", "-show_streams", "-of", "json", path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)["streams"]


def top_level_boxes(path):
    """The order of an MP4 or MOV file's top-level boxes."""
    names = []
    with open(path, "rb") as f:
        while True:
            head = f.read(8)
            if len(head) < 8:
                return names
            size = int.from_bytes(head[:4], "big")
            names.append(head[4:].decode("latin-1"))
            if size == 1:
                size = int.from_bytes(f.read(8), "big")
                f.seek(size - 16, os.SEEK_CUR)
            elif size == 0:
                return names
            else:
                f.seek(size - 8, os.SEEK_CUR)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def descendants(pid):
    """Every process below `pid`, with its command line."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        # A child belongs to the thread that started it: ask every thread.
        kids = []
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/children") as f:
                    kids += [int(k) for k in f.read().split()]
            except OSError:
                pass
        for k in kids:
            try:
                with open(f"/proc/{k}/cmdline", "rb") as f:
                    argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
                with open(f"/proc/{k}/stat") as f:
                    zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
            except OSError:
                continue
            if not zombie:
                found.append((k, argv))
            todo.append(k)
    return found


class VideoPage:
    """One run of the program showing the compress-video page."""

    def __init__(self, test, **options):
        self.test = test
        self.app = App(**options)

    def __enter__(self):
        self.app.start()
        self.go("/compress")
        self.wait("return !!document.querySelector('[data-testid=intake-card]')")
        return self

    def __exit__(self, *exc):
        if exc[0] and os.environ.get("VORLIN_E2E_FAILURE_SHOTS"):
            self.app.screenshot(self.test.id(), os.environ["VORLIN_E2E_FAILURE_SHOTS"])
        self.app.quit()

    # ---- finding and pressing ------------------------------------------------

    def x(self, xpath):
        return self.app.driver.find_element(By.XPATH, xpath)

    def settle(self, timeout=10):
        self.app.wait_still(timeout)

    def press(self, element):
        self.app.press(element, timeout=10)

    def button(self, text):
        self.press(self.x(f"//button[normalize-space()='{text}']"))

    def labelled(self, label):
        self.press(self.x(f"//button[@aria-label='{label}']"))

    def switch(self, text):
        root = self.x(f"//label[@data-part='root'][.//*[normalize-space()='{text}'] or .//input[@aria-label='{text}']]")
        was = root.get_attribute("data-state")
        self.press(root)
        self.wait("return arguments[0].dataset.state !== arguments[1]", 10, root, was)
        # What the switch shows or hides slides in; let the layout settle.
        time.sleep(0.3)
        self.settle()

    def select_trigger(self, label):
        return self.x(f"//label[normalize-space()='{label}']/following::button[1]")

    def chosen(self, label):
        return self.app.execute("return arguments[0].innerText.trim()", self.select_trigger(label))

    def choose(self, label, entry):
        self.press(self.select_trigger(label))
        self.wait("return !!document.querySelector('[data-scope=select][data-part=content][data-state=open]')")
        time.sleep(0.2)
        self.settle()
        self.press(self.x(f"//*[@data-part='item'][normalize-space()='{entry}']"))
        self.wait("return [...document.querySelectorAll('[data-scope=select][data-part=content]')]"
                  ".every(e => e.hidden || getComputedStyle(e).display === 'none')")

    def input_of(self, label):
        return self.x(f"//label[normalize-space()='{label}']/following::input[1]")

    def type_into(self, label, text):
        e = self.input_of(label)
        self.press(e)
        self.app.execute("arguments[0].select()", e)
        e.send_keys(text)

    def value_of(self, label):
        return self.input_of(label).get_attribute("value")

    # ---- reading ---------------------------------------------------------------

    def go(self, path):
        self.press(self.app.wait_css(f"a[href='{path}']"))

    def text(self):
        return self.app.execute("return document.body.innerText")

    def wait(self, script, timeout=30, *args):
        return self.app.wait_for(script, timeout, 0.1, *args)

    def wait_text(self, text, timeout=30):
        return self.wait("return document.body.innerText.includes(arguments[0])", timeout, text)

    def shown(self, testid):
        return self.app.execute("const e = document.querySelector(`[data-testid=${arguments[0]}]`);"
                                " return e && e.innerText", testid)

    def has(self, testid):
        return self.app.execute("return !!document.querySelector(`[data-testid=${arguments[0]}]`)", testid)

    def wait_for_view(self, testid, timeout=30):
        self.wait("return !!document.querySelector(`[data-testid=${arguments[0]}]`)", timeout, testid)

    def pick(self, path):
        self.app.answer_dialog(path)
        self.press(self.app.wait_css("[data-testid=intake-card]"))

    def stats(self):
        return self.app.storage("vorlin_tashmer_stats", parse=True) or {}

    def outputs(self, extension):
        return [os.path.join(self.app.cache_dir, n) for n in os.listdir(self.app.cache_dir) if n.endswith(extension)]

    def ffmpeg_children(self):
        return [pid for pid, argv in descendants(self.app.program)
                if argv and "ffmpeg" in os.path.basename(argv[0])]

    def watch_progress(self, until, timeout=120):
        """The percentages and ring offsets shown until `until` appears."""
        shown, rings = [], []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = self.app.execute(
                "const p = document.querySelector('[data-testid=progress-text]');"
                "const c = document.querySelector('[data-testid=progress-ring]');"
                "return [p && p.innerText, c && getComputedStyle(c).strokeDashoffset,"
                " !!document.querySelector(arguments[0])]", until)
            if r[0] and r[0].endswith("%"):
                if not shown or shown[-1] != r[0]:
                    shown.append(r[0])
                if r[1] and (not rings or rings[-1] != r[1]):
                    rings.append(r[1])
            if r[2]:
                return shown, rings
            time.sleep(0.1)
        raise AssertionError(f"{until} did not appear; progress seen: {shown}")
