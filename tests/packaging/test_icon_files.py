"""The icon files the program is packaged with: each a valid picture of its
size, and all of them the one logo (ui/public/logo.png, which the page shows)
rather than some other drawing. The ICO and ICNS hold exactly the PNG
pictures of their sizes; the scalable drawing, rendered, is the logo too."""

import io
import os
import struct
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402
from PIL import Image, ImageChops, ImageStat  # noqa: E402

SOURCE = os.environ.get("VORLIN_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ICONS = os.path.join(SOURCE, "data", "icons")
LOGO = os.path.join(SOURCE, "ui", "public", "logo.png")
PNGS = {"16x16.png": 16, "24x24.png": 24, "32x32.png": 32, "48x48.png": 48, "64x64.png": 64,
        "128x128.png": 128, "128x128@2x.png": 256, "512x512.png": 512}


def premultiplied(img):
    return img.convert("RGBA").convert("RGBa")


def mean_difference(a, b):
    """Mean absolute difference per channel (0..255) of two same-sized
    pictures, colours weighted by their alpha."""
    return max(ImageStat.Stat(ImageChops.difference(premultiplied(a), premultiplied(b))).mean)


def logo_at(size):
    with Image.open(LOGO) as logo:
        return logo.convert("RGBA").resize((size, size), Image.LANCZOS)


def icns_entries(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, length = struct.unpack(">4sI", data[:8])
    assert magic == b"icns" and length == len(data), (magic, length, len(data))
    entries, at = {}, 8
    while at < len(data):
        kind, size = struct.unpack(">4sI", data[at:at + 8])
        assert size >= 8 and at + size <= len(data), (kind, size)
        entries[kind] = data[at + 8:at + size]
        at += size
    return entries


# ICNS entry types with their pixel sizes (entries holding PNG data).
ICNS_TYPES = {b"ic07": 128, b"ic08": 256, b"ic09": 512, b"ic10": 1024, b"ic11": 32, b"ic12": 64,
              b"ic13": 256, b"ic14": 512}


class IconFiles(unittest.TestCase):
    def png(self, name):
        with Image.open(os.path.join(ICONS, name)) as img:
            self.assertEqual(img.format, "PNG", name)
            img.load()  # decodes the whole picture: a damaged file fails here
            return img.copy()

    def test_each_png_is_the_logo_at_its_size(self):
        with Image.open(LOGO) as logo:
            logo.load()
        self.assertEqual(logo.size, (512, 512))
        for name, side in PNGS.items():
            with self.subTest(name=name):
                img = self.png(name)
                self.assertEqual(img.size, (side, side))
                self.assertEqual(img.mode, "RGBA")
                # Corners transparent, centre opaque: a square with round corners.
                self.assertLessEqual(img.getpixel((0, 0))[3], 8)
                self.assertEqual(img.getpixel((side // 2, side // 2))[3], 255)
                self.assertLess(mean_difference(img, logo_at(side)), 2.0)

    def test_another_drawing_would_not_pass_for_the_logo(self):
        # The comparison above tells drawings apart: the same picture turned
        # upside down, or a plain square of the logo's colours, is far off.
        logo = logo_at(512)
        self.assertGreater(mean_difference(logo.rotate(180), logo), 10)
        flat = Image.new("RGBA", logo.size, (80, 78, 236, 255))
        self.assertGreater(mean_difference(flat, logo), 10)

    def test_the_ico_holds_the_pngs_of_its_sizes(self):
        ico = Image.open(os.path.join(ICONS, "icon.ico"))
        self.addCleanup(ico.close)
        self.assertEqual(ico.format, "ICO")
        sizes = ico.info["sizes"]
        for side in (16, 24, 32, 48, 64, 128, 256):
            self.assertIn((side, side), sizes)
        by_side = {s: n for n, s in PNGS.items()}
        for w, h in sizes:
            with self.subTest(size=w):
                ico.size = (w, h)
                ico.load()
                entry = ico.convert("RGBA")
                self.assertEqual(entry.tobytes(), self.png(by_side[w]).convert("RGBA").tobytes())

    def test_the_icns_holds_the_pngs_of_its_sizes(self):
        entries = icns_entries(os.path.join(ICONS, "icon.icns"))
        for kind in (b"ic07", b"ic08", b"ic09", b"ic10", b"ic11", b"ic12", b"ic13", b"ic14"):
            self.assertIn(kind, entries)
        by_side = {s: n for n, s in PNGS.items()}
        for kind, data in entries.items():
            if kind not in ICNS_TYPES:
                continue  # the table of contents
            with self.subTest(entry=kind.decode()):
                side = ICNS_TYPES[kind]
                img = Image.open(io.BytesIO(data))
                img.load()
                self.assertEqual(img.format, "PNG")
                self.assertEqual(img.size, (side, side))
                if side in by_side:
                    self.assertEqual(img.convert("RGBA").tobytes(), self.png(by_side[side]).convert("RGBA").tobytes())
                else:
                    # The largest is the logo drawn at that size.
                    self.assertLess(mean_difference(img.resize((512, 512), Image.LANCZOS), logo_at(512)), 2.0)

    def test_the_scalable_drawing_renders_as_the_logo(self):
        path = os.path.join(ICONS, "icon.svg")
        for side in (512, 128):
            with self.subTest(size=side):
                pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(path, side, side)
                self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (side, side))
                self.assertTrue(pixbuf.get_has_alpha())
                img = Image.frombytes("RGBA", (side, side), pixbuf.read_pixel_bytes().get_data(), "raw", "RGBA",
                                      pixbuf.get_rowstride())
                self.assertLess(mean_difference(img, logo_at(side)), 2.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
