"""The compress-video page in the real program with the real ffmpeg: taking a
video in by the dialog and by a drop, every option reaching the output, the
progress, the two-press cancel, the result, saving and revealing."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import E2ETest, FFMPEG, ffmpeg, main
from webdriver import WebDriverError

HERE = os.path.dirname(os.path.abspath(__file__))
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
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
    """The order of the MP4 file's top-level boxes."""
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


def ffmpeg_children(app_data):
    """ffmpeg processes working on files of this run's app-data folder."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and b"ffmpeg" in os.path.basename(argv[0]) and any(app_data.encode() in a for a in argv):
            found.append(int(pid))
    return found


class Page:
    """The compress-video page as a user sees it: texts, buttons, switches."""

    def __init__(self, test, session):
        self.t = test
        self.s = session

    def el(self, xpath):
        return self.s._call("POST", f"/session/{self.s.id}/element", {"using": "xpath", "value": xpath})[ELEMENT]

    def click(self, xpath):
        e = self.el(xpath)
        self.s.execute("arguments[0].scrollIntoView({block: 'center'})", {ELEMENT: e})
        self.s._call("POST", f"/session/{self.s.id}/element/{e}/click", {})

    def button(self, text):
        self.click(f"//button[normalize-space()='{text}']")

    def labelled(self, label):
        self.click(f"//*[@aria-label='{label}']")

    def switch(self, text):
        self.click(f"//label[@data-part='root'][.//*[normalize-space()='{text}']]")
        # What the switch shows or hides slides in; let the layout settle.
        time.sleep(1.0)

    def choose(self, label, entry):
        self.click(f"//label[normalize-space()='{label}']/following::button[1]")
        self.wait("return !!document.querySelector('[data-part=content][data-state=open]')")
        time.sleep(0.4)
        self.click(f"//*[@data-part='item'][normalize-space()='{entry}']")
        self.wait("return [...document.querySelectorAll('[data-scope=select][data-part=content]')]"
                  ".every(e => e.hidden || getComputedStyle(e).display === 'none')")

    def type_into(self, label, text):
        e = self.el(f"//label[normalize-space()='{label}']/following::input[1]")
        self.s._call("POST", f"/session/{self.s.id}/element/{e}/click", {})
        self.s.execute("arguments[0].select()", {ELEMENT: e})
        self.s._call("POST", f"/session/{self.s.id}/element/{e}/value", {"text": text})

    def value_of(self, label):
        return self.s.execute("return document.evaluate(arguments[0], document, null, 9, null)"
                              ".singleNodeValue.value", f"//label[normalize-space()='{label}']/following::input[1]")

    def text(self):
        return self.s.execute("return document.body.innerText")

    def wait(self, script, timeout=30, *args):
        try:
            return self.s.wait_for(script, timeout, 0.1, *args)
        except WebDriverError:
            shots = os.environ.get("VORLIN_E2E_FAILURE_SHOTS")
            if shots:
                with open(os.path.join(shots, f"{self.t.id()}.png"), "wb") as f:
                    f.write(self.s.screenshot_png())
            raise

    def wait_text(self, text, timeout=30):
        return self.wait("return document.body.innerText.includes(arguments[0])", timeout, text)

    def testid(self, name, prop="innerText"):
        return self.s.execute(f"const e = document.querySelector('[data-testid={name}]'); return e && e.{prop}")

    def open_page(self):
        self.s.wait_ready()
        self.wait("return !!document.querySelector('a[href=\"/compress\"]')")
        self.click("//a[@href='/compress']")
        self.wait("return !!document.querySelector('[data-testid=intake-card]')")

    def pick(self, answer_file, path):
        with open(answer_file, "w", encoding="utf-8") as f:
            f.write(path)
        self.click("//*[@data-testid='intake-card']")

    def wait_ready_view(self, timeout=30):
        self.wait("return !!document.querySelector('[data-testid=start-compression]')", timeout)

    def stats(self):
        return json.loads(self.s.execute("return localStorage.getItem('vorlin_tashmer_stats') || '{}'"))

    def watch_progress(self, until, timeout=120):
        """The percentages and ring offsets shown while the job runs."""
        shown, rings = [], []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = self.s.execute(
                "const p = document.querySelector('[data-testid=progress-text]');"
                "const c = document.querySelector('[data-testid=progress-ring]');"
                "return [p && p.innerText, c && getComputedStyle(c).strokeDashoffset, !!document.querySelector(arguments[0])]",
                until)
            if r[0] and r[0].endswith("%"):
                if not shown or shown[-1] != r[0]:
                    shown.append(r[0])
                if r[1] and (not rings or rings[-1] != r[1]):
                    rings.append(r[1])
            if r[2]:
                return shown, rings
            time.sleep(0.1)
        raise AssertionError(f"{until} did not appear; progress seen: {shown}")


class CompressVideoPage(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.answer = os.path.join(cls.scratch, "dialog-answer")

    def open(self, **env):
        s = self.session(VORLIN_TEST_DIALOG_ANSWER_FILE=self.answer, **env).start()
        self.addCleanup(s.quit)
        page = Page(self, s)
        page.open_page()
        return s, page

    def test_a_picked_clip_is_compressed_saved_and_revealed(self):
        source = make_clip(os.path.join(self.scratch, "Holiday clip.mov"), 6, "1280x720")
        bus_dir = tempfile.mkdtemp(prefix="vorlin-bus-")
        self.addCleanup(shutil.rmtree, bus_dir, True)
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (daemon.kill(), daemon.wait(), daemon.stdout.close()))
        address = daemon.stdout.readline().strip()
        record = os.path.join(bus_dir, "shown")
        recorder = subprocess.Popen([sys.executable, os.path.join(HERE, "file_manager_recorder.py"), address, record],
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (recorder.kill(), recorder.wait(), recorder.stdout.close()))
        self.assertEqual(recorder.stdout.readline().strip(), "ready")

        s, page = self.open(DBUS_SESSION_BUS_ADDRESS=address)
        page.pick(self.answer, source)
        page.wait_ready_view()
        self.assertEqual(page.testid("selected-file-name"), "Holiday clip.mov")
        size = os.path.getsize(source)
        self.assertEqual(page.testid("info-size"), f"{size / 1e6:.3g} MB")
        self.assertEqual(page.testid("info-format"), "MOV")
        self.assertEqual(page.testid("info-duration"), "00:00:06.00")
        self.assertEqual(page.testid("info-resolution"), "1280 × 720")
        self.assertEqual(page.testid("info-fps"), "30")
        self.assertTrue(page.wait("const i = document.querySelector('[data-testid=thumbnail-preview]');"
                                  "return i && i.complete && i.naturalWidth === 1280 && !i.dataset.failed"))
        # The container follows the source.
        self.assertIn("MOV", page.s.execute(
            "return document.evaluate(\"//label[normalize-space()='Output Format']/following::button[1]\","
            " document, null, 9, null).singleNodeValue.innerText"))

        page.button("Start Compression")
        shown, rings = page.watch_progress("[data-testid=result-card]")
        values = [float(p.rstrip("%")) for p in shown]
        self.assertGreaterEqual(len(values), 2, shown)
        self.assertEqual(values, sorted(values), shown)
        self.assertTrue(all(0 < v <= 100 for v in values), shown)
        self.assertGreaterEqual(len(rings), 2, rings)

        card = page.testid("result-card")
        self.assertIn("Compression Successful!", card)
        self.assertIn("Encoder Used: CPU (libx264)", card)
        cache = os.path.join(s.app_data, "assets")
        outputs = [n for n in os.listdir(cache) if n.endswith(".mov")]
        self.assertEqual(len(outputs), 1, os.listdir(cache))
        output = os.path.join(cache, outputs[0])
        out_size = os.path.getsize(output)
        self.assertEqual(page.testid("original-size"), f"{size / 1e6:.3g} MB")
        self.assertTrue(page.testid("compressed-size").endswith("B"))
        self.assertIn("Smaller", page.testid("saving"))
        saving = (size - out_size) * 100 / size
        self.assertIn(f"{saving:.2f}".removesuffix(".00") + "%", page.testid("saving"))
        self.assertLess(top_level_boxes(output).index("moov"), top_level_boxes(output).index("mdat"))

        played = s.execute_async(
            "const v = [...document.querySelectorAll('[data-testid^=player-]')];"
            "for (const x of v) { x.muted = true; x.play().catch(() => {}); }"
            "const t0 = Date.now();"
            "while (Date.now() - t0 < 15000 && !v.every(x => x.currentTime > 0.2))"
            "  await new Promise(r => setTimeout(r, 100));"
            "return v.map(x => ({id: x.dataset.testid, time: x.currentTime, paused: x.paused}));", timeout=30)
        self.assertNotIn("error", played)
        self.assertEqual([p["id"] for p in played["value"]], ["player-before", "player-after"])
        for p in played["value"]:
            self.assertFalse(p["paused"], p)
            self.assertGreater(p["time"], 0.2, p)

        stats = page.stats()
        self.assertEqual(stats["filesProcessed"], 1)
        self.assertEqual(stats["recentActivities"][0]["status"], "completed")
        self.assertEqual(stats["recentActivities"][0]["compressedSize"], out_size)

        before = sha256(output)
        target = os.path.join(self.scratch, "saved", "kept.mov")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(self.answer, "w", encoding="utf-8") as f:
            f.write(target)
        page.button("Save Video")
        page.wait("return !!document.evaluate(\"//button[normalize-space()='Saved']\", document, null, 9, null)"
                  ".singleNodeValue")
        self.assertTrue(s.execute("return document.querySelector('[data-testid=save-video]').disabled"))
        self.assertFalse(os.path.exists(output))
        self.assertEqual(sha256(target), before)

        page.labelled("Show in File Explorer")
        deadline = time.monotonic() + 10
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(record, encoding="utf-8") as f:
            self.assertEqual(f.read().split(), ["file://" + target])

    def test_two_presses_cancel_the_job(self):
        source = make_clip(os.path.join(self.scratch, "long.mp4"), 20, "640x360")
        s, page = self.open()
        page.pick(self.answer, source)
        page.wait_ready_view()
        page.choose("Output Format", "WEBM")
        page.button("Start Compression")
        page.wait_text("⚠️ WebM conversion may take longer than other formats")
        self.assertNotIn("Please wait while we process your video...", page.text())
        page.wait("const p = document.querySelector('[data-testid=progress-text]'); return p && p.innerText.endsWith('%')",
                  60)
        self.assertTrue(ffmpeg_children(s.app_data))

        page.button("Cancel")
        self.assertTrue(page.wait("return document.querySelector('[data-testid=cancel-compression]').innerText"
                                  " === 'Confirm Cancel'", 5))
        self.assertTrue(ffmpeg_children(s.app_data), "the first press ends nothing")
        page.button("Confirm Cancel")
        page.wait_ready_view()
        # The job's own options are back.
        self.assertIn("WEBM", s.execute(
            "return document.evaluate(\"//label[normalize-space()='Output Format']/following::button[1]\","
            " document, null, 9, null).singleNodeValue.innerText"))
        deadline = time.monotonic() + 10
        while ffmpeg_children(s.app_data) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(ffmpeg_children(s.app_data), [])
        time.sleep(2)
        self.assertNotIn("Something went wrong during compression.", page.text())
        self.assertEqual(page.stats().get("recentActivities", []), [])

    def test_rotation_and_crop_reach_the_output(self):
        source = make_clip(os.path.join(self.scratch, "turn.mp4"), 2, "640x360", sound=False)
        s, page = self.open()
        page.pick(self.answer, source)
        page.wait_ready_view()
        # While transforms are on, the Dimensions inputs show the recorded crop.
        page.switch("Dimensions")

        def shown_size():
            return page.value_of("Width"), page.value_of("Height")

        def recorded_after(before):
            """The size recorded once the editor has settled after a change."""
            deadline = time.monotonic() + 15
            last, since = None, time.monotonic()
            while time.monotonic() < deadline:
                now = list(shown_size())
                if now != last:
                    last, since = now, time.monotonic()
                elif now != before and time.monotonic() - since > 1.0:
                    return float(now[0]), float(now[1])
                time.sleep(0.1)
            raise AssertionError(f"the recorded crop stayed {before}")

        page.switch("Transform")
        page.wait("return !!document.querySelector('.advanced-cropper-handler-wrapper--east-south')")
        time.sleep(0.8)
        before = list(shown_size())
        page.labelled("Rotate Left")
        # The frame kept its height and lost the width the turned picture lacks.
        self.assertEqual(recorded_after(before), (360, 360))
        before = list(shown_size())
        corner = page.el("//*[contains(@class, 'advanced-cropper-handler-wrapper--east-south')]")
        s.execute("arguments[0].scrollIntoView({block: 'center'})", {ELEMENT: corner})
        at = s.execute("const r = arguments[0].getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
                       {ELEMENT: corner})
        s._call("POST", f"/session/{s.id}/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": "viewport", "x": at[0], "y": at[1], "duration": 0},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerMove", "origin": "pointer", "x": -30, "y": 40, "duration": 400},
                {"type": "pointerUp", "button": 0}]}]})
        width, height = recorded_after(before)
        page.switch("Dimensions")
        # Taller than the source is high: only the turned frame has such a crop.
        self.assertLess(width, 360)
        self.assertTrue(360 < height < 640, height)

        page.button("Start Compression")
        page.wait("return !!document.querySelector('[data-testid=result-card]')", 60)
        cache = os.path.join(s.app_data, "assets")
        output = [os.path.join(cache, n) for n in os.listdir(cache) if n.endswith(".mp4")][0]
        video = [st for st in probe(output) if st["codec_type"] == "video"][0]

        # ffmpeg's crop keeps whole chroma blocks: the rounded size, down to even.
        def even(v):
            v = int(v + 0.5)
            return v - v % 2
        self.assertEqual((video["width"], video["height"]), (even(width), even(height)))

    def test_conversion_without_compression_mute_size_and_rate(self):
        source = make_clip(os.path.join(self.scratch, "options.mp4"), 3, "640x360")
        s, page = self.open()
        page.pick(self.answer, source)
        page.wait_ready_view()
        page.switch("Compress")
        page.wait("return !document.body.innerText.includes('Compression Preset:')", 5)
        page.click("//label[@data-part='root'][.//input[@aria-label='Mute Audio']]")
        page.switch("Dimensions")
        page.type_into("Width", "320")
        page.wait("return document.evaluate(\"//label[normalize-space()='Height']/following::input[1]\", document,"
                  " null, 9, null).singleNodeValue.value === '180'", 5)
        page.switch("FPS")
        page.choose("Frames Per Second:", "24")
        page.button("Start Compression")
        heading = page.wait("const h = document.querySelector('[data-testid=progress-view] h3'); return h && h.innerText",
                            10)
        self.assertEqual(heading, "Converting Video")
        page.wait("return !!document.querySelector('[data-testid=result-card]')", 60)

        cache = os.path.join(s.app_data, "assets")
        output = [os.path.join(cache, n) for n in os.listdir(cache) if n.endswith(".mp4")][0]
        streams = probe(output)
        self.assertEqual([st["codec_type"] for st in streams], ["video"])
        self.assertEqual((streams[0]["width"], streams[0]["height"]), (320, 180))
        self.assertEqual(streams[0]["r_frame_rate"], "24/1")
        # No preset: none of its tuning, so the index is not moved to the front.
        boxes = top_level_boxes(output)
        self.assertGreater(boxes.index("moov"), boxes.index("mdat"))

    def test_files_that_are_no_video_are_refused(self):
        audio = os.path.join(self.scratch, "voice.mp4")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=300", "-t", "2", "-c:a", "aac", audio)
        tiny = os.path.join(self.scratch, "tiny.mp4")
        with open(tiny, "wb") as f:
            f.write(b"\0" * 1000)
        just_over = os.path.join(self.scratch, "just over.mp4")
        with open(just_over, "wb") as f:
            f.write(b"\0" * 1001)

        s, page = self.open()
        for path, notice in [(tiny, "Invalid file."), (audio, "File seems to be corrupted."),
                             (just_over, "File seems to be corrupted.")]:
            with self.subTest(path=os.path.basename(path)):
                page.pick(self.answer, path)
                page.wait_text(notice, 20)
                page.wait("return !!document.querySelector('[data-testid=intake-card]')")
                self.assertFalse(s.execute("return !!document.querySelector('[data-testid=options-panel]')"))
                page.wait("return !document.body.innerText.includes(arguments[0])", 10, notice)

    def test_leaving_during_a_job_and_coming_back(self):
        source = make_clip(os.path.join(self.scratch, "away.mp4"), 10, "640x360")
        s, page = self.open()
        page.pick(self.answer, source)
        page.wait_ready_view()
        page.button("Start Compression")
        page.wait("return !!document.querySelector('[data-testid=progress-view]')")
        page.click("//a[@href='/']")
        page.wait("return !document.querySelector('[data-testid=progress-view]')")
        self.assertEqual(page.stats()["recentActivities"][0]["status"], "processing")
        page.click("//a[@href='/compress']")
        shown, _ = page.watch_progress("[data-testid=result-card]")
        self.assertTrue(shown, "the job was still running")
        self.assertIn("Compression Successful!", page.testid("result-card"))
        page.click("//a[@href='/']")
        stats = page.stats()
        self.assertEqual(stats["recentActivities"][0]["status"], "completed")
        self.assertEqual(stats["filesProcessed"], 1)
        self.assertGreater(stats["totalSavedBytes"], 0)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


@unittest.skipUnless(shutil.which("xdotool"), "xdotool is needed to move the pointer")
class DropOnThePage(E2ETest):
    def drag_onto(self, s, path):
        rect = s.window_rect()
        source = subprocess.Popen([sys.executable, os.path.join(HERE, "drag_source.py"), path, "1600", "1000"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            time.sleep(0.3)
            x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
            xdotool("mousemove", 1700, 1100)
            xdotool("mousedown", 1)
            for i in range(1, 21):
                xdotool("mousemove", 1700 + (x - 1700) * i // 20, 1100 + (y - 1100) * i // 20)
                time.sleep(0.03)
            time.sleep(0.3)
            xdotool("mouseup", 1)
            source.wait(20)
        finally:
            if source.poll() is None:
                source.kill()
                source.wait()
            source.stdout.close()

    def test_a_video_dragged_from_another_window_is_taken_in(self):
        notes = os.path.join(self.scratch, "notes.txt")
        with open(notes, "w") as f:
            f.write("not a video\n" * 200)
        video = make_clip(os.path.join(self.scratch, "Dropped Clip.MP4"), 2, "320x240")
        with self.session() as s:
            page = Page(self, s)
            page.open_page()
            self.drag_onto(s, notes)
            page.wait_text("Invalid video file.", 15)
            self.assertTrue(s.execute("return !!document.querySelector('[data-testid=intake-card]')"))
            time.sleep(1.2)
            self.drag_onto(s, video)
            page.wait_ready_view()
            self.assertEqual(page.testid("selected-file-name"), "Dropped Clip.MP4")
            self.assertEqual(page.testid("info-resolution"), "320 × 240")
            self.assertEqual(s.execute("return location.pathname"), "/compress")


if __name__ == "__main__":
    main(own_display=True)
