"""Calls answered long after they were made, then many quick ones: the window
lives through both, and every call gets its own answer.

WebKit may replace the context it reads the bridge's messages in once the
bridge has been quiet for a while (ten seconds in the versions this runs on).
The late calls here are thumbnails of named pipes: ffmpeg waits on each pipe
until the test feeds it a clip, well past that quiet time, so twelve answers
arrive after it; then a burst of quick calls with distinct answers follows."""

import os
import threading
import time

from harness import E2ETest, main, make_mp4
from page_tools import go

LATE_CALLS = 12
QUICK_CALLS = 1500
# Longer than the quiet time after which WebKit drops its message context.
SILENCE = 13

START_LATE = """
const pipes = arguments[0];
window.__late = pipes.map(p => window.__VORLIN__.invoke("generate_video_thumbnail", {videoPath: p})
  .then(v => ({value: v}), e => ({error: e})));
window.__lateDone = null;
Promise.all(window.__late).then(all => { window.__lateDone = all; });
return pipes.length;
"""

# Each quick call answers its own name of a path: a mix-up of answers shows.
QUICK_BURST = """
const n = arguments[0], round = arguments[1];
const names = Array.from({length: n}, (_, i) => `r${round}-call-${i}.bin`);
const got = await Promise.all(names.map(name =>
  window.__VORLIN__.invoke("plugin:path|basename", {path: "/quick/" + name})));
const wrong = [];
got.forEach((g, i) => { if (g !== names[i]) wrong.push([names[i], g]); });
return {count: got.length, wrong: wrong.slice(0, 5), wrongCount: wrong.length};
"""


class LateAnswers(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The clip's index comes first, so ffmpeg reads it from a pipe.
        cls.clip = make_mp4(os.path.join(cls.scratch, "clip.mp4"), seconds=3,
                            extra=("-movflags", "+faststart"))
        with open(cls.clip, "rb") as f:
            cls.clip_bytes = f.read()

    def feed(self, pipe):
        # Opening blocks until ffmpeg has the pipe open for reading, which it
        # has: it is waiting on it.
        try:
            with open(pipe, "wb") as f:
                f.write(self.clip_bytes)
        except BrokenPipeError:
            pass  # ffmpeg had its frame and closed the pipe early

    def late_round(self, app, round_no):
        pipes = []
        for i in range(LATE_CALLS):
            p = os.path.join(self.scratch, f"round{round_no}-pipe{i}.mp4")
            os.mkfifo(p)
            pipes.append(p)
        self.assertEqual(app.execute(START_LATE, pipes), LATE_CALLS)
        # The quiet time itself is the condition under test: every call
        # waits on its pipe, and the bridge carries nothing meanwhile.
        time.sleep(SILENCE)
        self.assertIsNone(app.execute("return window.__lateDone"), "a late call answered before its pipe was fed")
        feeders = [threading.Thread(target=self.feed, args=(p,), daemon=True) for p in pipes]
        for t in feeders:
            t.start()
        results = app.wait_for("return window.__lateDone", timeout=120)
        for t in feeders:
            t.join(timeout=30)
        self.assertEqual(len(results), LATE_CALLS)
        for pipe, r in zip(pipes, results):
            self.assertNotIn("error", r, f"{pipe}: {r.get('error')}")
            self.assertTrue(os.path.isfile(r["value"]["filePath"]), r)
            self.assertEqual(os.path.dirname(r["value"]["filePath"]), app.cache_dir)
        # The quick burst, each answer its own.
        burst = app.execute_async(QUICK_BURST, QUICK_CALLS, round_no, timeout=120)
        self.assertNotIn("error", burst, burst.get("error"))
        self.assertEqual(burst["value"]["count"], QUICK_CALLS)
        self.assertEqual(burst["value"]["wrongCount"], 0, burst["value"]["wrong"])
        # Ordinary page work goes on afterwards, and back for the next round.
        go(app, "Settings")
        app.wait_text("Compression Defaults", timeout=60)
        go(app, "Dashboard")

    def test_late_answers_then_a_burst_twice(self):
        with self.app() as app:
            for round_no in (1, 2):
                self.late_round(app, round_no)
            # The program is still the one that started.
            self.assertTrue(app.execute("return !!window.__VORLIN__"))


if __name__ == "__main__":
    main()
