"""The batch-videos page in the real program: pause between items, the row
controls, a damaged clip among good ones, and a run that goes on while the
page is left."""

import os
import time

from batch_videos_base import OUT, BatchVideosTest, clip
from harness import SIZES, main
from page_tools import (button, files, go, is_enabled, press, row_control, rows, scan_folder, shots, shown,
                        start_then_pause, statuses, wait_notice, wait_statuses)
from screenshots import settle

# The damaged clip has a long name (80 characters), which the table must cut
# rather than grow for.
DAMAGED = "a-damaged-recording-of-the-long-summer-holiday-in-the-mountains-part-one-of.webm"

# How far the table reaches past its panel, and the name cell's title.
_TABLE_FIT = """
const t = document.querySelector('[data-page=batch-videos] table');
const row = [...t.querySelectorAll('[data-path]')].find(r => r.getAttribute('data-path').endsWith('/' + arguments[0]));
return {over: t.parentElement.scrollWidth - t.parentElement.clientWidth,
        actionsOut: t.querySelector('th:last-child').getBoundingClientRect().right
                    - t.closest('section').getBoundingClientRect().right,
        title: row.querySelector('[title]').getAttribute('title')};
"""

# The settings' selects whose chosen text is cut, as [text, needed, shown] widths.
_CUT_SELECTS = """
return [...document.querySelectorAll('[data-page=batch-videos] [data-scope=select][data-part=value-text]')]
    .filter(v => v.scrollWidth > v.clientWidth).map(v => [v.textContent, v.scrollWidth, v.clientWidth]);
"""
# The same with other texts shown in place of the selects' choices (a copy
# of each text element stands in for it, so the page's own stay untouched).
_CUT_WITH = """
const v = [...document.querySelectorAll('[data-page=batch-videos] [data-scope=select][data-part=value-text]')];
const copies = arguments[0].map((t, i) => {
  if (t === null) return null;
  const c = v[i].cloneNode(); c.textContent = t; v[i].replaceWith(c); return c;
});
const cut = copies.filter(c => c && c.scrollWidth > c.clientWidth).map(c => [c.textContent, c.scrollWidth, c.clientWidth]);
copies.forEach((c, i) => c && c.replaceWith(v[i]));
return cut;
"""


class BatchVideoControls(BatchVideosTest):
    def test_pause_row_controls_and_a_damaged_clip(self):
        folder = self.folder("controls")
        with open(os.path.join(folder, DAMAGED), "wb") as f:
            f.write(b"\x1a\x45\xdf\xa3 this is no video at all" * 200)
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            scan_folder(app, folder, 4, "video")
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
            # (The folder lists in the file system's order: the damaged clip may come first.)
            start_then_pause(app)
            first = ["error" if names[0] == DAMAGED else "completed", "pending", "pending"]
            wait_statuses(app, first)
            time.sleep(1.2)
            self.assertEqual(statuses(app), first)
            shots(app, "batch-videos-running")
            # Controls stay shown but do nothing during the run.
            self.assertFalse(row_control(app, names[1], "Skip").is_enabled())
            self.assertFalse(is_enabled(app, "Change Folder"))
            press(app, "Resume")
            wait_notice(app, "Batch compression completed! 2/3 videos processed.", timeout=180)
            got = dict(rows(app))
            self.assertEqual(got[DAMAGED], "error")
            self.assertEqual(sorted(v for k, v in got.items() if k != DAMAGED), ["completed", "completed"])

            # At the window's minimum size every column fits the panel, the
            # long name cut but whole in its title.
            app.set_size(*SIZES["minimum"])
            settle(app)
            fit = app.execute(_TABLE_FIT, DAMAGED)
            self.assertLessEqual(fit["over"], 0, fit)
            self.assertLessEqual(fit["actionsOut"], 0, fit)
            self.assertEqual(fit["title"], DAMAGED)
            # Every select's choice shows whole, also once a long list gives
            # the page a scroll bar (which narrows the settings).
            self.assertEqual(app.execute(_CUT_SELECTS), [])
            app.execute("document.querySelector('[data-page=batch-videos]').style.paddingBottom = '1500px'")
            settle(app)
            self.assertEqual(app.execute(_CUT_SELECTS), [])
            # So do the longest preset and encoder names (the encoder is offered
            # only on a machine with that card, so its name is put in by hand).
            self.assertEqual(app.execute(_CUT_WITH, ["Thunderbolt (Fast)", None, "NVIDIA NVENC Compat (GPU)"]), [])
            app.execute("document.querySelector('[data-page=batch-videos]').style.paddingBottom = ''")
            app.set_size(*SIZES["wide"])
            self.assertIsNone(button(app, "Resume"))
            acts = {a["id"]: a["status"] for a in app.storage("vorlin_tashmer_stats", parse=True)["recentActivities"]}
            self.assertEqual(acts[f"batch-{names.index(DAMAGED)}"], "failed")

            # Retry makes the failed row pending again and the start button usable.
            app.click(row_control(app, DAMAGED, "Retry"))
            self.assertTrue(is_enabled(app, "Start Batch"))

    def test_a_run_goes_on_while_the_page_is_left(self):
        folder = self.folder("leave")
        for n in ("a.mp4", "b.mov", "c.MKV"):
            os.remove(os.path.join(folder, n))
            clip(os.path.join(folder, n), seconds=4)
        with self.app(path="/batch") as app:
            shown(app, "batch-videos")
            scan_folder(app, folder, 3, "video")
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
