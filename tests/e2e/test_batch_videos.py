"""The batch-videos page in the real program: a folder of real clips is
compressed one at a time into "Vorlintashmer Output" beside it, with each rule
for outputs that exist, and the dashboard follows the completed items."""

import os
import time

from batch_videos_base import OUT, BatchVideosTest
from harness import main
from page_tools import (button, choose, dismiss_notices, files, go, is_enabled, press, rows, scan_folder, shots, shown,
                        statuses, wait_notice)


class BatchVideos(BatchVideosTest):
    def test_a_folder_runs_with_each_rule_and_the_dashboard_follows(self):
        folder = self.folder("rules")
        out = os.path.join(folder, OUT)
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            app.wait_text("No videos selected. Choose a folder to begin.")
            self.assertEqual(app.find("h1").text, "Batch Processing")
            shots(app, "batch-videos-empty")

            scan_folder(app, folder, 3, "video")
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
            scan_folder(app, folder, 3, "video")
            self.run_batch(app, 3, 3)
            self.assertEqual(files(out), ["a (1).mp4", "a.mp4", "b (1).mp4", "b.mp4", "c (1).mp4", "c.mp4"])

            # "skip": nothing is encoded, the rows end skipped.
            choose(app, "If Output Exists", "Skip")
            before = {n: os.stat(os.path.join(out, n)).st_mtime_ns for n in files(out)}
            scan_folder(app, folder, 3, "video")
            self.run_batch(app, 3, 0)
            self.assertEqual(statuses(app), ["skipped"] * 3)
            self.assertEqual({n: os.stat(os.path.join(out, n)).st_mtime_ns for n in files(out)}, before)
            self.assertEqual([n for n in files(app.cache_dir) if n.startswith("batch-")], [])
            self.assertEqual(app.storage("vorlin_tashmer_stats", parse=True)["filesProcessed"], 6)

            # "overwrite": the targets are replaced, nothing is added.
            choose(app, "If Output Exists", "Overwrite")
            os.truncate(os.path.join(out, "a.mp4"), 10)
            scan_folder(app, folder, 3, "video")
            self.run_batch(app, 3, 3)
            self.assertEqual(len(files(out)), 6)
            self.assertGreater(os.path.getsize(os.path.join(out, "a.mp4")), 1024)

            # The dashboard's counters and activity rows follow the completed items.
            go(app, "Dashboard")
            for name in ("a.mp4", "b.mov", "c.MKV"):
                app.wait_text(name, exact=True)
            app.wait_for("return document.querySelector(\"[data-stat-card='Files Processed'] [data-stat-value]\")"
                         ".textContent.trim() === '9'", 10)
            stats = app.storage("vorlin_tashmer_stats", parse=True)
            self.assertEqual(stats["filesProcessed"], 9)
            self.assertGreater(stats["totalSavedBytes"], 0)


if __name__ == "__main__":
    main()
