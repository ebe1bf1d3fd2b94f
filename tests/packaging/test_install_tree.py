"""What `cmake --install` puts on a machine, installed into a scratch root:
the program in a folder of its own beside its ffmpeg link, a link to it on
PATH, a desktop entry and software-centre metadata that their validators pass
and that name the program, its window and its formats, and the icons in the
hicolor theme, each the icon file of its size."""

import configparser
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from PIL import Image

BUILD = os.environ.get("VORLIN_BUILD_DIR", "")
SOURCE = os.environ.get("VORLIN_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ICONS = os.path.join(SOURCE, "data", "icons")
APP_ID = "com.vorlintashmer.app"
DESCRIPTION = "Compress any video into a tiny size."
MIME_TYPES = {"video/mp4", "video/quicktime", "video/x-matroska", "video/webm", "video/x-msvideo",
              "image/png", "image/jpeg", "image/webp", "image/gif", "image/tiff"}
HICOLOR = {"16x16": "16x16.png", "24x24": "24x24.png", "32x32": "32x32.png", "48x48": "48x48.png",
           "64x64": "64x64.png", "128x128": "128x128.png", "128x128@2": "128x128@2x.png",
           "256x256": "128x128@2x.png", "512x512": "512x512.png"}


def desktop_entry(path):
    parser = configparser.RawConfigParser(delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def check_desktop_entry(test, path):
    """The validator passes the entry, and the entry says what the program is."""
    run = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    # Hints are advice (two main categories, as asked for); errors and warnings fail.
    for line in (run.stdout + run.stderr).splitlines():
        test.assertNotRegex(line, r": (error|warning): ", line)
    entry = desktop_entry(path)
    test.assertEqual(entry["Type"], "Application")
    test.assertEqual(entry["Name"], "Vorlintashmer")
    test.assertEqual(entry["Comment"], DESCRIPTION)
    test.assertEqual(entry["Exec"], "vorlintashmer")
    test.assertEqual(entry["Icon"], APP_ID)
    test.assertEqual(entry["Categories"].rstrip(";").split(";"), ["AudioVideo", "Graphics"])
    test.assertEqual(set(entry["MimeType"].rstrip(";").split(";")), MIME_TYPES)
    # The window's WM_CLASS instance, and its application id on Wayland.
    test.assertEqual(entry["StartupWMClass"], APP_ID)
    return entry


def check_metainfo(test, path):
    run = subprocess.run(["appstreamcli", "validate", "--no-net", path], capture_output=True, text=True)
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    root = ET.parse(path).getroot()
    test.assertEqual(root.get("type"), "desktop-application")
    test.assertEqual(root.findtext("id"), APP_ID)
    test.assertEqual(root.findtext("name"), "Vorlintashmer")
    test.assertEqual(root.findtext("summary"), DESCRIPTION.rstrip("."))
    test.assertEqual(root.find("launchable").text, APP_ID + ".desktop")
    test.assertTrue(root.find("description").findall("p"))
    image = root.find("screenshots/screenshot/image")
    test.assertTrue(image.text.startswith("https://"), image.text)
    test.assertEqual(root.find("releases/release").get("version"), "1.0.1")


@unittest.skipUnless(BUILD and os.path.isdir(BUILD), "VORLIN_BUILD_DIR is not set")
class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vorlin-install-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DESTDIR=cls.root))
        cls.usr = os.path.join(cls.root, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def installed(self):
        found = set()
        for base, dirs, files in os.walk(self.root):
            for name in files + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
                found.add("/" + os.path.relpath(os.path.join(base, name), self.root))
        return found

    def test_the_files_installed_are_the_program_its_entry_and_icons(self):
        expected = {"/usr/bin/vorlintashmer", "/usr/libexec/vorlintashmer/vorlintashmer",
                    "/usr/libexec/vorlintashmer/vorlintashmer_ffmpeg",
                    f"/usr/share/applications/{APP_ID}.desktop", f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
                    f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"}
        expected |= {f"/usr/share/icons/hicolor/{d}/apps/{APP_ID}.png" for d in HICOLOR}
        self.assertEqual(self.installed(), expected)

    def test_the_program_finds_debians_ffmpeg_beside_itself(self):
        program = os.path.join(self.usr, "libexec/vorlintashmer/vorlintashmer")
        self.assertTrue(os.path.isfile(program) and not os.path.islink(program))
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(os.readlink(os.path.join(self.usr, "bin/vorlintashmer")),
                         "../libexec/vorlintashmer/vorlintashmer")
        self.assertEqual(os.readlink(os.path.join(self.usr, "libexec/vorlintashmer/vorlintashmer_ffmpeg")),
                         "/usr/bin/ffmpeg")

    def test_the_desktop_entry_passes_its_validator(self):
        check_desktop_entry(self, os.path.join(self.usr, f"share/applications/{APP_ID}.desktop"))

    def test_the_metainfo_passes_its_validator(self):
        check_metainfo(self, os.path.join(self.usr, f"share/metainfo/{APP_ID}.metainfo.xml"))

    def test_each_theme_icon_is_the_icon_file_of_its_size(self):
        for folder, name in HICOLOR.items():
            with self.subTest(folder=folder):
                path = os.path.join(self.usr, f"share/icons/hicolor/{folder}/apps/{APP_ID}.png")
                side = int(folder.split("x")[0]) * (2 if folder.endswith("@2") else 1)
                with Image.open(path) as installed:
                    self.assertEqual(installed.size, (side, side))
                with open(os.path.join(ICONS, name), "rb") as a, open(path, "rb") as b:
                    self.assertEqual(a.read(), b.read())
        with open(os.path.join(ICONS, "icon.svg"), "rb") as a, \
                open(os.path.join(self.usr, f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"), "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
