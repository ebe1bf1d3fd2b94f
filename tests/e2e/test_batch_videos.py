"""The batch-videos page in the real program: a folder of real clips is
compressed one at a time into "Vorlintashmer Output" beside it, with each rule
for outputs that exist, pause, the row controls, a damaged clip, and a run
that goes on while the page is left."""

import os
import shutil
import time

from harness import E2ETest, main, make_video
from page_tools import (shown, start_then_pause, button, choose, dismiss_notices, files, go, is_enabled, press, row_control, rows, shots,
                        statuses, wait_notice, wait_statuses)

OUT = "Vorlintashmer Output"


def clip(path, seconds=1):
    return make_video(path, seconds=seconds, size="160x120", rate=10)


class BatchVideos(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.clips = os.path.join(cls.scratch, "clips.2024")
        clip(os.path.join(cls.clips, "a.mp4"))
        clip(os.path.join(cls.clips, "b.mov"))
        clip(os.path.join(cls.clips, "c.MKV"))
        with open(os.path.join(cls.clips, "notes.txt"), "w") as f:
            f.write("not a video\n")
        os.makedirs(os.path.join(cls.clips, "x.mp4"))

    def folder(self, name):
        """A fresh copy of the clips folder."""
        path = os.path.join(self.scratch, name)
        shutil.copytree(self.clips, path)
        return path

    def scan(self, app, folder, count):
        app.answer_dialog(folder)
        press(app, "Change Folder" if button(app, "Change Folder") else "Select Folder")
        wait_notice(app, f"Found {count} video(s)")
        app.wait_for("return document.querySelectorAll('[data-path]').length === arguments[0]", 10, 0.05, count)
        dismiss_notices(app)

    def run_batch(self, app, count, done):
        press(app, "Start Batch")
        wait_notice(app, f"Batch compression completed! {done}/{count} videos processed.", timeout=180)
        dismiss_notices(app)

    def test_a_folder_runs_with_each_rule_and_the_dashboard_follows(self):
        folder = self.folder("rules")
        out = os.path.join(folder, OUT)
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            app.wait_text("No videos selected. Choose a folder to begin.")
            self.assertEqual(app.find("h1").text, "Batch Processing")
            shots(app, "batch-videos-empty")

            self.scan(app, folder, 3)
            self.assertEqual(sorted(n for n, _ in rows(app)), ["a.mp4", "b.mov", "c.MKV"])
            self.assertEqual(statuses(app), ["pending"] * 3)
            self.assertTrue(button(app, "Change Folder"))

            # One at a time: never two rows processing together.
            press(app, "Start Batch")
            seen = set()
            deadline = time.monotonic() + 180
            while statuses(app) != ["completed"] * 3:
                s = statuses(app)
                self.assertLessEqual(s.count("processing"), 1, s)
                seen.update(i for i, v in enumerate(s) if v == "processing")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.02)
            wait_notice(app, "Batch compression completed! 3/3 videos processed.")
            self.assertEqual(files(out), ["a.mp4", "b.mp4", "c.mp4"])
            for name in files(out):
                self.assertGreater(os.path.getsize(os.path.join(out, name)), 1024)
            self.assertIn("Total Items: 3", app.text())
            self.assertIn("Completed: 3", app.text())
            self.assertFalse(is_enabled(app, "Start Batch"))
            shots(app, "batch-videos-done")
            dismiss_notices(app)

            stats = app.storage("vorlin_tashmer_stats", parse=True)
            self.assertEqual(stats["filesProcessed"], 3)
            self.assertEqual(sorted(a["id"] for a in stats["recentActivities"]), ["batch-0", "batch-1", "batch-2"])
            self.assertTrue(all(a["status"] == "completed" for a in stats["recentActivities"]))

            # "rename": a second run writes beside the first outputs.
            self.scan(app, folder, 3)
            self.run_batch(app, 3, 3)
            self.assertEqual(files(out), ["a (1).mp4", "a.mp4", "b (1).mp4", "b.mp4", "c (1).mp4", "c.mp4"])

            # "skip": nothing is encoded, the rows end skipped.
            choose(app, "If Output Exists", "Skip")
            before = {n: os.stat(os.path.join(out, n)).st_mtime_ns for n in files(out)}
            self.scan(app, folder, 3)
            self.run_batch(app, 3, 0)
            self.assertEqual(statuses(app), ["skipped"] * 3)
            self.assertEqual({n: os.stat(os.path.join(out, n)).st_mtime_ns for n in files(out)}, before)
            self.assertEqual([n for n in files(app.cache_dir) if n.startswith("batch-")], [])
            self.assertEqual(app.storage("vorlin_tashmer_stats", parse=True)["filesProcessed"], 6)

            # "overwrite": the targets are replaced, nothing is added.
            choose(app, "If Output Exists", "Overwrite")
            os.truncate(os.path.join(out, "a.mp4"), 10)
            self.scan(app, folder, 3)
            self.run_batch(app, 3, 3)
            self.assertEqual(len(files(out)), 6)
            self.assertGreater(os.path.getsize(os.path.join(out, "a.mp4")), 1024)

            # The dashboard's counters and activity rows follow the completed items.
            go(app, "Dashboard")
            stats = app.storage("vorlin_tashmer_stats", parse=True)
            self.assertEqual(stats["filesProcessed"], 9)
            self.assertGreater(stats["totalSavedBytes"], 0)

    def test_pause_row_controls_and_a_damaged_clip(self):
        folder = self.folder("controls")
        with open(os.path.join(folder, "d.webm"), "wb") as f:
            f.write(b"\x1a\x45\xdf\xa3 this is no video at all" * 200)
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            self.scan(app, folder, 4)
            names = [n for n, _ in rows(app)]

            # Skip, Retry and Remove between runs.
            app.click(row_control(app, names[0], "Skip"))
            self.assertEqual(statuses(app)[0], "skipped")
            self.assertIsNone(row_control(app, names[0], "Skip"))
            app.click(row_control(app, names[0], "Retry"))
            self.assertEqual(statuses(app)[0], "pending")
            app.click(row_control(app, "c.MKV", "Remove"))
            names = [n for n, _ in rows(app)]
            self.assertNotIn("c.MKV", names)

            # Pause while the first item runs: it ends, the next waits for Resume.
            start_then_pause(app)
            wait_statuses(app, ["completed", "pending", "pending"])
            time.sleep(1.2)
            self.assertEqual(statuses(app), ["completed", "pending", "pending"])
            shots(app, "batch-videos-running")
            # Controls stay shown but do nothing during the run.
            self.assertFalse(row_control(app, names[1], "Skip").is_enabled())
            self.assertFalse(is_enabled(app, "Change Folder"))
            press(app, "Resume")
            wait_notice(app, "Batch compression completed! 2/3 videos processed.", timeout=180)
            got = dict(rows(app))
            self.assertEqual(got["d.webm"], "error")
            self.assertEqual(sorted(v for k, v in got.items() if k != "d.webm"), ["completed", "completed"])
            self.assertIsNone(button(app, "Resume"))
            acts = {a["id"]: a["status"] for a in app.storage("vorlin_tashmer_stats", parse=True)["recentActivities"]}
            self.assertEqual(acts[f"batch-{names.index('d.webm')}"], "failed")

            # Retry makes the failed row pending again and the start button usable.
            app.click(row_control(app, "d.webm", "Retry"))
            self.assertTrue(is_enabled(app, "Start Batch"))

    def test_a_run_goes_on_while_the_page_is_left(self):
        folder = self.folder("leave")
        for n in ("a.mp4", "b.mov", "c.MKV"):
            os.remove(os.path.join(folder, n))
            clip(os.path.join(folder, n), seconds=4)
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            self.scan(app, folder, 3)
            start_then_pause(app)
            go(app, "Dashboard")
            app.wait_gone_text("Batch Processing", css="h1")
            go(app, "Batch Videos")
            app.wait_text("Resume", exact=True, css="button")
            self.assertEqual(len(rows(app)), 3)
            self.assertFalse(is_enabled(app, "Start Batch"))
            wait_statuses(app, ["completed", "pending", "pending"])
            press(app, "Resume")
            go(app, "Dashboard")
            wait_notice(app, "Batch compression completed! 3/3 videos processed.", timeout=180)
            go(app, "Batch Videos")
            # The run has ended: the page starts afresh.
            app.wait_text("No videos selected. Choose a folder to begin.")
            self.assertEqual(files(os.path.join(folder, OUT)), ["a.mp4", "b.mp4", "c.mp4"])
            self.assertEqual(app.storage("vorlin_tashmer_stats", parse=True)["filesProcessed"], 3)


if __name__ == "__main__":
    main()
