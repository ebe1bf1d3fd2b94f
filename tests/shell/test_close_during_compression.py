"""Closing the window while a video is being compressed: the ffmpeg child is
killed, the program ends on its own and saves the window's state."""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import E2ETest, main, make_mp4  # noqa: E402


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            continue
    return out


def alive(pid):
    """Running, as opposed to gone or a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def wait_until(predicate, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class CloseDuringCompression(E2ETest):
    def test_closing_the_window_kills_the_child_and_ends_the_program(self):
        video = make_mp4(os.path.join(self.scratch, "long.mp4"), seconds=30, size="640x360")
        s = self.app().start()
        try:
            s.execute("""
                window.__progress = [];
                const b = window.__VORLIN__;
                b.listen('VideoCompressionProgress', e => window.__progress.push(e.payload)).then(() =>
                  b.invoke('compress_video', {videoPath: arguments[0], convertToExtension: 'mp4',
                    presetName: 'ironclad', videoId: 'close-test', shouldMuteVideo: false, quality: 101}));
            """, video)
            s.wait_for("return window.__progress.length > 0", timeout=120)

            driver = s.driver.service.process.pid
            program = wait_until(lambda: [p for p in children(driver) if alive(p)], "the program")[0]
            ffmpeg = wait_until(lambda: [p for p in children(program) if "close-test" in cmdline(p)],
                                "the ffmpeg child")[0]
            self.assertTrue(alive(ffmpeg))

            # What the title bar's close button does to a driven window.
            s.driver.close()

            wait_until(lambda: not alive(program), "the program to end")
            wait_until(lambda: not alive(ffmpeg), "the ffmpeg child to end")
            with open(os.path.join(s.app_data, ".window-state.json")) as f:
                state = json.load(f)
            self.assertEqual(state["main"]["width"], 1280)
            self.assertEqual(state["main"]["height"], 992)
        finally:
            s.quit()  # the window, and with it the session, is gone

    def test_a_stopped_program_leaves_no_ffmpeg_and_a_terminated_one_saves_its_window(self):
        video = make_mp4(os.path.join(self.scratch, "signals.mp4"), seconds=30, size="640x360")
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                s = self.app().start()
                try:
                    state_file = os.path.join(s.app_data, ".window-state.json")
                    if os.path.exists(state_file):
                        os.remove(state_file)
                    video_id = f"signal-{int(sig)}"
                    s.execute("""
                        window.__progress = [];
                        const b = window.__VORLIN__;
                        b.listen('VideoCompressionProgress', e => window.__progress.push(e.payload)).then(() =>
                          b.invoke('compress_video', {videoPath: arguments[0], convertToExtension: 'mp4',
                            presetName: 'ironclad', videoId: arguments[1], shouldMuteVideo: false, quality: 101}));
                    """, video, video_id)
                    s.wait_for("return window.__progress.length > 0", timeout=120)
                    driver = s.driver.service.process.pid
                    program = wait_until(lambda: [p for p in children(driver) if alive(p)], "the program")[0]
                    ffmpeg = wait_until(lambda: [p for p in children(program) if video_id in cmdline(p)],
                                        "the ffmpeg child")[0]

                    os.kill(program, sig)
                    wait_until(lambda: not alive(program), "the program to end", timeout=30)
                    # The child goes with the program, whichever way it ended.
                    wait_until(lambda: not alive(ffmpeg), "the ffmpeg child to end", timeout=1)
                    if sig != signal.SIGKILL:
                        with open(state_file) as f:
                            state = json.load(f)
                        self.assertEqual(state["main"]["width"], 1280)
                        self.assertEqual(state["main"]["height"], 992)
                finally:
                    s.quit()


if __name__ == "__main__":
    main()
