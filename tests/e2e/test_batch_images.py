"""The batch-images page in the real program: a folder of real pictures
compressed one at a time into "Vorlintashmer Output", with the summary, the
bar, the rows, the footer and a damaged picture counted as an error."""

import os
import shutil
import time

from harness import E2ETest, main, make_image
from page_tools import (shown, start_then_pause, PHOTO, button, choose, dismiss_notices, files, go, is_enabled, press, row_control, rows,
                        scan_folder, shots, statuses, format_size, wait_notice)

OUT = "Vorlintashmer Output"


class BatchImages(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pictures = os.path.join(cls.scratch, "pictures")
        make_image(os.path.join(cls.pictures, "a.png"), size="2400x1800")
        shutil.copy(PHOTO, os.path.join(cls.pictures, "b.JPEG"))
        make_image(os.path.join(cls.pictures, "c.tif"), size="64x48")
        make_image(os.path.join(cls.pictures, "d.webp"), size="2400x1800")

    def summary(self, app):
        return app.execute("return Object.fromEntries([...document.querySelectorAll('[data-summary]')]"
                           ".map(e => [e.getAttribute('data-summary'), e.innerText.trim()]));")

    def test_a_folder_runs_into_jpeg_targets_with_summary_and_footer(self):
        folder = os.path.join(self.scratch, "run")
        shutil.copytree(self.pictures, folder)
        out = os.path.join(folder, OUT)
        with self.app(path="/image-batch") as app:
            shown(app, "batch-images")
            app.wait_text("Select a folder to get started")
            app.wait_text("Supports PNG, JPG, WebP, GIF, TIFF")
            self.assertEqual(app.find("h1").text, "Batch Compress")
            shots(app, "batch-images-empty")

            scan_folder(app, folder, 3, "image")
            self.assertEqual(sorted(n for n, _ in rows(app)), ["a.png", "b.JPEG", "d.webp"])
            self.assertEqual(self.summary(app), {"Total": "3", "Completed": "0", "Errors": "0", "Avg. Saved": "-"})
            footer = app.find("[data-footer]").text
            self.assertIn("3 files", footer)
            self.assertIn("3 pending", footer)
            self.assertNotIn("Saved", footer)

            choose(app, "Output Format", "JPG")
            # Paused after the first item: the bar shows one third, the row
            # controls are hidden.
            start_then_pause(app)
            self.assertTrue(button(app, "Processing..."))
            app.wait_for("return !document.querySelector('[data-status=processing]')", 30)
            paused = statuses(app)
            self.assertIn("pending", paused)
            self.assertEqual(set(paused), {"completed", "pending"})
            done = paused.count("completed")
            width = app.execute("return document.querySelector('[data-progress] > div').style.width")
            self.assertAlmostEqual(float(width.rstrip("%")), done / 3 * 100, places=3)
            self.assertEqual(app.find_all("[data-path] button"), [])
            time.sleep(0.8)
            self.assertEqual(statuses(app), paused)
            shots(app, "batch-images-running")
            press(app, "Resume")
            wait_notice(app, "Batch compression completed! 3/3 images processed.", timeout=120)
            self.assertIsNone(app.execute("return document.querySelector('[data-progress]')"))
            self.assertEqual(files(out), ["a.jpeg", "b.jpeg", "d.jpeg"])

            names = [n for n, _ in rows(app)]
            sources = sum(os.path.getsize(os.path.join(folder, n)) for n in names)
            outputs = sum(os.path.getsize(os.path.join(out, n)) for n in files(out))
            summary = self.summary(app)
            self.assertEqual(summary["Total"], "3")
            self.assertEqual(summary["Completed"], "3")
            self.assertEqual(summary["Errors"], "0")
            self.assertEqual(summary["Avg. Saved"], f"{(sources - outputs) / sources * 100:.1f}%")
            footer = app.find("[data-footer]").text
            self.assertIn("3 files", footer)
            self.assertIn("3 done", footer)
            self.assertNotIn("pending", footer)
            self.assertIn(f"Saved {format_size(sources - outputs)} total", footer)
            for name in names:
                saving = app.find(f"[data-path$='/{name}'] [data-saving]").text
                self.assertRegex(saving, r"^[-+]\d+%$")
            self.assertFalse(is_enabled(app, "Start Batch"))
            self.assertIsNotNone(row_control(app, "a.png", "Remove"))
            shots(app, "batch-images-done")
            dismiss_notices(app)

            stats = app.storage("vorlin_tashmer_stats", parse=True)
            self.assertEqual(stats["filesProcessed"], 3)
            self.assertEqual(sorted(a["id"] for a in stats["recentActivities"]),
                             ["img-batch-0", "img-batch-1", "img-batch-2"])

            # "PNG (Lossless)" with "Skip": the first run's targets are .jpeg, so these are new.
            choose(app, "Output Format", "PNG (Lossless)")
            choose(app, "If Output Exists", "Skip")
            scan_folder(app, folder, 3, "image")
            press(app, "Start Batch")
            wait_notice(app, "Batch compression completed! 3/3 images processed.", timeout=120)
            self.assertEqual(files(out), ["a.jpeg", "a.png", "b.jpeg", "b.png", "d.jpeg", "d.png"])
            dismiss_notices(app)
            scan_folder(app, folder, 3, "image")
            press(app, "Start Batch")
            wait_notice(app, "Batch compression completed! 0/3 images processed.", timeout=120)
            self.assertEqual(statuses(app), ["skipped"] * 3)
            self.assertIsNotNone(row_control(app, "a.png", "Retry"))

            go(app, "Dashboard")
            for name in ("a.png", "b.JPEG", "d.webp"):
                app.wait_text(name, exact=True)
            app.wait_for("return document.querySelector(\"[data-stat-card='Files Processed'] [data-stat-value]\")"
                         ".textContent.trim() === '6'", 10)
            self.assertEqual(app.storage("vorlin_tashmer_stats", parse=True)["filesProcessed"], 6)

    def test_a_damaged_picture_is_an_error_row(self):
        folder = os.path.join(self.scratch, "damaged")
        os.makedirs(folder)
        make_image(os.path.join(folder, "good.png"), size="200x150")
        with open(os.path.join(folder, "bad.webp"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WEBPVP8 " + b"\x00garbage" * 50)
        with self.app(path="/image-batch") as app:
            shown(app, "batch-images")
            scan_folder(app, folder, 2, "image")
            press(app, "Start Batch")
            wait_notice(app, "Batch compression completed! 1/2 images processed.", timeout=120)
            got = dict(rows(app))
            self.assertEqual(got, {"good.png": "completed", "bad.webp": "error"})
            self.assertEqual(app.find("[data-path$='/bad.webp'] [data-error]").get_attribute("textContent"), "Compression failed")
            summary = self.summary(app)
            self.assertEqual((summary["Errors"], summary["Completed"]), ("1", "1"))
            self.assertIn("text-red", app.find("[data-summary='Errors']").get_attribute("class"))
            self.assertEqual(files(os.path.join(folder, OUT)), ["good.webp"])
            acts = {a["id"]: a["status"] for a in app.storage("vorlin_tashmer_stats", parse=True)["recentActivities"]}
            bad = [n for n, _ in rows(app)].index("bad.webp")
            self.assertEqual(acts[f"img-batch-{bad}"], "failed")
            # Retry brings it back to pending; Remove takes the row away.
            app.click(row_control(app, "bad.webp", "Retry"))
            self.assertEqual(dict(rows(app))["bad.webp"], "pending")
            app.click(row_control(app, "bad.webp", "Remove"))
            self.assertEqual([n for n, _ in rows(app)], ["good.png"])
            self.assertIn("1 file", app.find("[data-footer]").text)
            self.assertNotIn("1 files", app.find("[data-footer]").text)


if __name__ == "__main__":
    main()
