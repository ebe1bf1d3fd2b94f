"""Damaged or foreign records in local storage in the real window: the page
starts and stays usable whatever it finds there, and a batch never replaces
a file the user did not choose to replace or writes outside the folder the
user picked."""

import os
import subprocess
import unittest

from batch_videos_base import OUT, BatchVideosTest
from harness import make_video, main
from page_tools import choose, files, press, scan_folder, shots, shown, statuses

CARD_VALUE = "return document.querySelector(`[data-stat-card='${arguments[0]}'] [data-stat-value]`).textContent"
ROW_IDS = "return [...document.querySelectorAll('[data-activity-row]')].map(r => r.dataset.activityRow)"
SIDEBAR_LINKS = "return [...document.querySelectorAll('aside a')].map(a => a.innerText.trim())"


def activity(id, timestamp=1_700_000_000_000):
    return {"id": id, "fileName": "f.mp4", "originalSize": 1, "compressedSize": None,
            "status": "processing", "timestamp": timestamp, "savedBytes": 0}


class StoredStatistics(BatchVideosTest):
    def test_an_activity_at_a_time_no_date_holds_reads_as_no_statistics_on_every_start(self):
        stats = {"totalSavedBytes": 5_000, "filesProcessed": 4,
                 "recentActivities": [activity("v1"), activity("v2", 1e17)]}
        with self.app(storage={"vorlin_tashmer_stats": stats}) as app:
            for start in ("first", "again"):
                if start == "again":
                    app.restart()
                with self.subTest(start=start):
                    app.wait_text("No Recent Activity", timeout=60)
                    self.assertEqual(app.execute(CARD_VALUE, "Files Processed"), "0")
                    self.assertEqual(app.execute(CARD_VALUE, "Recent Activity"), "0")
                    self.assertIsNone(app.find_text("Something went wrong"))
                    # The frame is whole and leads on.
                    self.assertIn("Settings", app.execute(SIDEBAR_LINKS))
            app.click_text("Settings", css="aside a")
            app.wait_text("Manage your application preferences")

    def test_a_list_of_twenty_thousand_activities_shows_its_newest_fifty(self):
        entries = [activity(f"j{i}", 1_700_000_000_000 - i) for i in range(20_000)]
        stats = {"totalSavedBytes": 0, "filesProcessed": 20_000, "recentActivities": entries}
        with self.app(storage={"vorlin_tashmer_stats": stats}) as app:
            app.wait_text("Welcome back, User", timeout=60)
            app.wait_for("return document.querySelectorAll('[data-activity-row]').length === 50", 30, 0.1)
            self.assertEqual(app.execute(ROW_IDS), [f"j{i}" for i in range(50)])
            self.assertEqual(app.execute(CARD_VALUE, "Recent Activity"), "50")
            self.assertEqual(app.execute(CARD_VALUE, "Files Processed"), "20000")
            # The page answers at once afterwards: a route change and back.
            app.click_text("Settings", css="aside a")
            app.wait_text("Manage your application preferences")


# Every time the dashboard formats throws, as one no date can hold did.
BREAK_TIMES = ("Object.defineProperty(Intl.DateTimeFormat.prototype, 'format', {configurable: true,"
               " get() { return () => { throw new RangeError('Invalid time value'); }; }})")


class PageErrors(BatchVideosTest):
    def test_a_page_that_throws_keeps_the_frame_and_leads_back_to_the_dashboard(self):
        stats = {"totalSavedBytes": 0, "filesProcessed": 0, "recentActivities": [activity("v1")]}
        with self.app(path="/settings", storage={"vorlin_tashmer_stats": stats}) as app:
            app.wait_text("Manage your application preferences", timeout=60)
            app.execute("window.__format = Object.getOwnPropertyDescriptor(Intl.DateTimeFormat.prototype, 'format');"
                        + BREAK_TIMES)
            app.click_text("Dashboard", css="aside a")
            app.wait_css("[data-route-error]")
            self.assertIn("Something went wrong!", app.text("[data-route-error]"))
            self.assertEqual(app.execute("return document.querySelector('[data-route-error-detail]').textContent"),
                             "Invalid time value")
            self.assertIn("Settings", app.execute(SIDEBAR_LINKS))
            self.assertTrue(app.find("header"))
            shots(app, "page-error")
            # Once the cause is gone, the way back shows the dashboard again.
            app.execute("Object.defineProperty(Intl.DateTimeFormat.prototype, 'format', window.__format)")
            press(app, "Back to Dashboard")
            app.wait_css("[data-activity-row='v1']")
            self.assertIsNone(app.find_text("Something went wrong!"))
            self.assertEqual(app.execute("return location.pathname"), "/")


class StoredConflictRule(BatchVideosTest):
    def one_clip_folder(self, name):
        folder = os.path.join(self.scratch, name)
        make_video(os.path.join(folder, "a.mp4"), seconds=3, size="320x240", rate=25)
        return folder

    def test_a_rule_no_control_offers_renames_and_keeps_the_earlier_output(self):
        folder = self.one_clip_folder("unknown-rule")
        out = os.path.join(folder, OUT)
        os.makedirs(out)
        with open(os.path.join(out, "a.mp4"), "wb") as f:
            f.write(b"the earlier output")
        defaults = {"conflictPolicy": "ask", "quality": 50}
        with self.app(path="/batch", storage={"vorlin_tashmer_defaults": defaults}) as app:
            shown(app, "batch-videos")
            self.assertIn("Rename (Recommended)", app.text())
            scan_folder(app, folder, 1, "video")
            self.run_batch(app, 1, 1)
            self.assertEqual(files(out), ["a (1).mp4", "a.mp4"])
            with open(os.path.join(out, "a.mp4"), "rb") as f:
                self.assertEqual(f.read(), b"the earlier output")
            self.assertGreater(os.path.getsize(os.path.join(out, "a (1).mp4")), 1024)

    def test_a_folder_named_with_a_backslash_gets_its_outputs_inside_itself(self):
        parent = os.path.join(self.scratch, "backslash")
        folder = self.one_clip_folder(os.path.join("backslash", "pics\\2024"))
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            scan_folder(app, folder, 1, "video")
            self.run_batch(app, 1, 1)
            self.assertEqual(files(parent), ["pics\\2024"])
            self.assertEqual(files(os.path.join(folder, OUT)), ["a.mp4"])

    def test_overwrite_on_a_full_disk_keeps_the_earlier_output(self):
        folder = self.one_clip_folder("full-disk")
        out = os.path.join(folder, OUT)
        os.makedirs(out)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", out],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            raise unittest.SkipTest(f"no tmpfs can be mounted here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", out], check=False)
        earlier = b"the earlier output"
        with open(os.path.join(out, "a.mp4"), "wb") as f:
            f.write(earlier)
        # The rest of the disk taken, as a user's full disk is.
        try:
            with open(os.path.join(out, ".filler"), "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            choose(app, "If Output Exists", "Overwrite")
            scan_folder(app, folder, 1, "video")
            self.run_batch(app, 1, 0)
            self.assertEqual(statuses(app), ["error"])
            self.assertEqual(files(out), [".filler", "a.mp4"])
            with open(os.path.join(out, "a.mp4"), "rb") as f:
                self.assertEqual(f.read(), earlier)
            # The new output waits in the cache folder.
            self.assertTrue(any(n.startswith("batch-0") for n in files(app.cache_dir)), files(app.cache_dir))


if __name__ == "__main__":
    main(own_display=True)
