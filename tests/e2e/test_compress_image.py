"""The compress-image page in the real program: a real photograph and
made-up pictures picked through the dialog, compressed by the image library,
saved into a folder; the format rule, the warning, the saving's colour and a
damaged picture."""

import glob
import os
import shutil

from PIL import Image

from harness import E2ETest, ffmpeg, main, make_image
from page_tools import PHOTO, shown, dismiss_notices, files, format_size, press, shots, wait_notice


class CompressImage(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.exists(PHOTO):
            raise AssertionError(f"{PHOTO} is missing: scripts/install-deps.sh installs python-matplotlib-data")
        cls.photo = os.path.join(cls.scratch, "hopper.jpeg")
        shutil.copy(PHOTO, cls.photo)
        # Stored without deflate, so any real PNG encoder makes it smaller.
        cls.png = os.path.join(cls.scratch, "pattern.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=240x180", "-frames:v", "1", "-compression_level", "0", cls.png)
        cls.webp = make_image(os.path.join(cls.scratch, "pattern.webp"), size="120x90")
        with open(os.path.join(cls.scratch, "notes.txt"), "w") as f:
            f.write("not a picture\n")
        cls.broken = os.path.join(cls.scratch, "broken.png")
        with open(cls.broken, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"not really a picture" * 100)

    def pick(self, app, path):
        app.answer_dialog(path)
        if app.find_text("Select an Image", exact=True):
            app.click_text("Select an Image", exact=True)
        else:
            press(app, "Change")
        app.wait_text(os.path.basename(path), exact=True, css="[data-image-name]")

    def selected_format(self, app):
        return app.execute("return [...document.querySelectorAll('[data-format][aria-pressed=true]')]"
                           ".map(b => b.getAttribute('data-format'));")

    def compress(self, app):
        press(app, "Compress Image")
        wait_notice(app, "Image compressed successfully!", timeout=60)
        dismiss_notices(app)
        return app.wait_css("[data-result]")

    def newest_output(self, app, ext):
        found = sorted(glob.glob(os.path.join(app.cache_dir, f"img_*.{ext}")), key=os.path.getmtime)
        self.assertTrue(found, f"no img_*.{ext} in the cache folder")
        return found[-1]

    def test_photo_compresses_and_saves_into_a_folder(self):
        saved_to = os.path.join(self.scratch, "saved")
        os.makedirs(saved_to)
        with self.app(path="/image-compress") as app:
            shown(app, "compress-image")
            app.wait_text("Click or drag your image here to compress")
            self.assertEqual(app.find("h1").text, "Image Compression")
            shots(app, "compress-image-empty")

            self.pick(app, self.photo)
            self.assertEqual(self.selected_format(app), ["jpg"])
            self.assertIn("JPEG", app.text())

            app.click("[data-format=webp]")
            card = self.compress(app)
            out = self.newest_output(app, "webp")
            self.assertEqual(app.find("[data-original]").text, format_size(os.path.getsize(self.photo)))
            self.assertEqual(app.find("[data-compressed]").text, format_size(os.path.getsize(out)))
            self.assertLess(os.path.getsize(out), os.path.getsize(self.photo))
            saving = app.find("[data-saving]")
            self.assertEqual(saving.get_attribute("data-saving"), "smaller")
            self.assertRegex(saving.text, r"^\d+\.\d%$")
            self.assertIn("Compression Complete", card.text)
            shots(app, "compress-image-done")

            app.answer_dialog(saved_to)
            press(app, "Save Compressed Image")
            wait_notice(app, "Image saved!")
            self.assertEqual(files(saved_to), [os.path.basename(out)])
            self.assertFalse(os.path.exists(out))
            app.wait_text("Saved", exact=True, css="button")
            self.assertFalse(app.find_text("Saved", exact=True, css="button").is_enabled())

            # A lossless target from a photograph grows it: "+" in amber.
            app.click("[data-format=png-lossless]")
            self.assertIn("Converting JPG to PNG Lossless will likely increase file size.", app.text())
            self.compress(app)
            saving = app.find("[data-saving]")
            self.assertEqual(saving.get_attribute("data-saving"), "larger")
            self.assertRegex(saving.text, r"^\+\d+\.\d%$")
            self.assertTrue(app.find_text("Save Compressed Image", exact=True, css="button").is_enabled())

    def test_format_rule_warning_lossless_and_a_damaged_picture(self):
        with self.app(path="/image-compress") as app:
            shown(app, "compress-image")
            self.pick(app, self.png)
            self.assertEqual(self.selected_format(app), ["png"])

            # The slider at 60, yet "PNG Lossless" sends png at full quality:
            # the output's pixels are the source's exactly.
            app.click("[data-level=low]")
            app.click("[data-format=png-lossless]")
            self.compress(app)
            lossless = self.newest_output(app, "png")
            with Image.open(self.png) as a, Image.open(lossless) as b:
                self.assertEqual(a.convert("RGB").tobytes(), b.convert("RGB").tobytes())
            # Lossy "PNG" at 60 quantises them.
            app.click("[data-format=png]")
            self.compress(app)
            lossy = self.newest_output(app, "png")
            self.assertNotEqual(lossy, lossless)
            with Image.open(self.png) as a, Image.open(lossy) as b:
                self.assertNotEqual(a.convert("RGB").tobytes(), b.convert("RGB").tobytes())

            self.pick(app, self.webp)
            self.assertEqual(self.selected_format(app), ["webp"])
            self.assertIsNone(app.execute("return document.querySelector('[data-warning]')"))
            app.click("[data-format=tiff]")
            self.assertEqual(app.find("[data-warning]").text,
                             "Converting WEBP to TIFF will likely increase file size. TIFF is a lossless format"
                             " — use WebP or JPG for smaller files.")
            # A new image clears the result (it fades out first).
            app.wait_for("return !document.querySelector('[data-result]')", 10)

            self.pick(app, self.broken)
            press(app, "Compress Image")
            wait_notice(app, "Compression failed", timeout=60)
            self.assertIsNone(app.execute("return document.querySelector('[data-result]')"))
            self.assertTrue(app.find_text("Compress Image", exact=True, css="button").is_enabled())

            app.click("button[aria-label=Remove]")
            app.wait_text("Select an Image", exact=True)

    def test_a_dropped_picture_is_picked(self):
        with self.app(path="/image-compress") as app:
            shown(app, "compress-image")
            app.drop_files([self.webp], target="[data-page=compress-image] button")
            app.wait_text("pattern.webp", timeout=30, exact=True, css="[data-image-name]")
            self.assertEqual(self.selected_format(app), ["webp"])
            # Anything but a picture is refused and leaves the picked one.
            app.drop_files([os.path.join(self.scratch, "notes.txt")])
            wait_notice(app, "Failed to select image")
            self.assertEqual(app.find("[data-image-name]").get_attribute("textContent"), "pattern.webp")


if __name__ == "__main__":
    # Drops move the pointer: the tests need a display of their own.
    main(own_display=True)
