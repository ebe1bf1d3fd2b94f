"""The window as the desktop sees it, read back from the X server: its icon
(_NET_WM_ICON) is exactly the pixels of the 32 x 32 icon file, and its class
(WM_CLASS) is the one the desktop entry names, so a dock or menu ties the
window to the entry and its icon."""

import os
import re
import shutil
import subprocess
import unittest

from harness import E2ETest, main, until

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ICON = os.path.join(SOURCE, "data", "icons", "32x32.png")
DESKTOP_ENTRY = os.environ.get("VORLIN_DESKTOP_ENTRY", "")


def x_windows(pid, name):
    run = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", name],
                         capture_output=True, text=True)
    return run.stdout.split()


def window_of(app):
    return until(lambda: x_windows(app.window_owner, "^Vorlintashmer$"), 30,
                 "no X window titled Vorlintashmer belongs to the program")[0]


def prop(window, name, form):
    """The property's values as xprop prints them in `form` (one xprop format
    letter per value, e.g. 32c for cardinals)."""
    run = subprocess.run(["xprop", "-id", window, "-notype", "-f", name, form, " = $0+", name],
                         capture_output=True, text=True, check=True)
    _, _, values = run.stdout.partition(" = ")
    return values.strip()


def icon_cardinals(path):
    """The picture as _NET_WM_ICON holds it: width, height, then one
    cardinal per pixel, ARGB (not premultiplied), rows from the top."""
    from PIL import Image
    with Image.open(path) as img:
        pixels = img.convert("RGBA")
    w, h = pixels.size
    return [w, h] + [(a << 24) | (r << 16) | (g << 8) | b for r, g, b, a in pixels.getdata()]


@unittest.skipUnless(shutil.which("xprop") and shutil.which("xdotool"), "xprop and xdotool read the window")
class WindowIcon(E2ETest):
    def test_the_window_icon_is_the_32_pixel_icon_file(self):
        expected = icon_cardinals(ICON)
        self.assertEqual(len(expected), 2 + 32 * 32)
        with self.app() as app:
            window = window_of(app)
            got = [int(v) for v in prop(window, "_NET_WM_ICON", "32c").split(",")]
            # One icon, and nothing drawn in code: the file's pixels, every one.
            self.assertEqual(got[:2], [32, 32])
            self.assertEqual(len(got), len(expected))
            differing = [i for i in range(2, len(got)) if got[i] != expected[i]]
            self.assertEqual(differing, [], f"{len(differing)} pixels differ from {ICON}")

    @unittest.skipUnless(DESKTOP_ENTRY, "VORLIN_DESKTOP_ENTRY is not set")
    def test_the_window_class_is_the_one_the_desktop_entry_names(self):
        with open(DESKTOP_ENTRY, encoding="utf-8") as f:
            wm_class = re.search(r"^StartupWMClass=(.*)$", f.read(), re.M).group(1)
        with self.app() as app:
            window = window_of(app)
            instance, klass = re.findall(r'"([^"]*)"', prop(window, "WM_CLASS", "8s"))
            self.assertEqual(instance, wm_class)
            self.assertEqual(klass, "Vorlintashmer")


if __name__ == "__main__":
    main()
