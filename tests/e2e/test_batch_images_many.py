"""The batch-images page with a folder of a thousand pictures in the real
program: the list is scanned and run to its end with the right counts, cards,
bar and footer; the sidebar answers while the run goes on; the last row can
be scrolled to and used; and the run survives leaving the page."""

import os
import re
import shutil

from harness import E2ETest, main, until
from page_tools import (PHOTO, button, dismiss_notices, files, format_size, go, press, row_control, scan_folder, shown,
                        wait_notice)

OUT = "Vorlintashmer Output"
COUNT = 1000
LAST = f"item-{COUNT - 1:04d}.jpg"


def summary(app):
    return app.execute("return Object.fromEntries([...document.querySelectorAll('[data-summary]')]"
                       ".map(e => [e.getAttribute('data-summary'), e.innerText.trim()]));")


def status_of(app, name):
    return app.execute("const r = document.querySelector(`[data-path$='/${arguments[0]}']`);"
                       "return r ? r.getAttribute('data-status') : null;", name)


def footer_counts(app):
    """(done, pending) as the list's footer tells them."""
    text = app.find("[data-footer]").text
    done = re.search(r"(\d+) done", text)
    pending = re.search(r"(\d+) pending", text)
    return int(done.group(1)) if done else 0, int(pending.group(1)) if pending else 0


def scroll_to_end(app, name):
    """Scrolls the page to its end, where the list's last row `name` comes into the document."""
    def there():
        app.execute("const m = document.querySelector('main'); m.scrollTo({top: m.scrollHeight, behavior: 'instant'});")
        return status_of(app, name)
    return until(there, 30, f"the row {name} did not come into view")


class BatchImagesMany(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = os.path.join(cls.scratch, "library")
        # A photograph, so that each item takes a moment as in a real library.
        os.makedirs(cls.folder)
        for i in range(COUNT):
            shutil.copyfile(PHOTO, os.path.join(cls.folder, f"item-{i:04d}.jpg"))

    def test_a_thousand_pictures(self):
        out = os.path.join(self.folder, OUT)
        with self.app(path="/image-batch") as app:
            shown(app, "batch-images")
            scan_folder(app, self.folder, COUNT, "image")
            self.assertEqual(summary(app), {"Total": "1000", "Completed": "0", "Errors": "0", "Avg. Saved": "-"})
            footer = app.find("[data-footer]").text
            self.assertIn("1000 files", footer)
            self.assertIn("1000 pending", footer)
            # Only the rows in view (and a few more) are in the document.
            self.assertLess(len(app.find_all("[data-path]")), 100)

            # The last row, scrolled to, has its controls.
            self.assertEqual(scroll_to_end(app, LAST), "pending")
            app.press(row_control(app, LAST, "Skip"))
            until(lambda: status_of(app, LAST) == "skipped", 10, "Skip did not skip the last row")
            self.assertIn("999 pending", app.find("[data-footer]").text)
            app.press(row_control(app, LAST, "Retry"))
            until(lambda: status_of(app, LAST) == "pending", 10, "Retry did not bring the last row back")
            app.execute("document.querySelector('main').scrollTo({top: 0, behavior: 'instant'})")

            press(app, "Start Batch")
            until(lambda: int(summary(app)["Completed"]) >= 5, 120, "the run did not get going")
            # While the run goes on, the sidebar answers within a second.
            app.click(app.wait_text("Settings", exact=True, css="aside a, nav a"))
            app.wait_text("Settings", exact=True, css="main h1", timeout=1.0)
            # (The page does not stand still while the bar follows the run.)
            app.click(app.wait_text("Batch Images", exact=True, css="aside a, nav a"))
            # Back on the page: the run is still going, with its whole list.
            app.wait_css(f"[data-rows='{COUNT}'] [data-path]", timeout=10)
            self.assertTrue(button(app, "Processing..."))
            press(app, "Pause")
            app.wait_text("Resume", exact=True, css="button", timeout=30)
            # The item in progress (maybe out of view) has ended: every row is
            # done or pending.
            until(lambda: footer_counts(app)[0] + footer_counts(app)[1] == COUNT, 60,
                  lambda: f"a row is still in progress: {app.find('[data-footer]').text}")
            done = int(summary(app)["Completed"])
            self.assertGreater(done, 0)
            self.assertLess(done, COUNT)
            width = app.execute("return document.querySelector('[data-progress] > div').style.width")
            self.assertAlmostEqual(float(width.rstrip("%")), done / COUNT * 100, places=3)
            self.assertIn(f"{done} done", app.find("[data-footer]").text)
            self.assertIn(f"{COUNT - done} pending", app.find("[data-footer]").text)
            self.assertEqual(app.find_all("[data-path] button"), [])
            press(app, "Resume")
            wait_notice(app, f"Batch compression completed! {COUNT}/{COUNT} images processed.", timeout=900)
            dismiss_notices(app)

            outputs = files(out)
            self.assertEqual(len(outputs), COUNT)
            self.assertEqual(outputs[-1], f"item-{COUNT - 1:04d}.webp")
            source = os.path.getsize(os.path.join(self.folder, "item-0000.jpg"))
            saved = sum(source - os.path.getsize(os.path.join(out, n)) for n in outputs)
            self.assertEqual(summary(app), {"Total": "1000", "Completed": "1000", "Errors": "0",
                                            "Avg. Saved": f"{saved / (source * COUNT) * 100:.1f}%"})
            self.assertIsNone(app.execute("return document.querySelector('[data-progress]')"))
            footer = app.find("[data-footer]").text
            self.assertIn("1000 files", footer)
            self.assertIn("1000 done", footer)
            self.assertNotIn("pending", footer)
            self.assertIn(f"Saved {format_size(saved)} total", footer)
            self.assertEqual(app.storage("vorlin_tashmer_stats", parse=True)["filesProcessed"], COUNT)

            # The last row, done, can be removed.
            self.assertEqual(scroll_to_end(app, LAST), "completed")
            app.press(row_control(app, LAST, "Remove"))
            app.wait_css("[data-rows='999']", timeout=10)
            self.assertIn("999 files", app.find("[data-footer]").text)
            self.assertIsNone(status_of(app, LAST))


if __name__ == "__main__":
    main()
