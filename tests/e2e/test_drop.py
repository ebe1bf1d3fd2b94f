"""A file dragged from another window onto ours reaches the page as the
shell's drop event, and the page may then show it."""

import os
import shutil
import subprocess
import sys
import time
import unittest

from harness import E2ETest, main, make_mp4

HERE = os.path.dirname(os.path.abspath(__file__))


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


@unittest.skipUnless(shutil.which("xdotool"), "xdotool is needed to move the pointer")
class Drop(E2ETest):
    def test_a_dropped_file_becomes_visible_to_the_page(self):
        video = make_mp4(os.path.join(self.scratch, "dropped clip.mp4"), seconds=2)
        with self.session() as s:
            s.wait_ready()
            url = s.execute("return window.vorlinPage.bridge.toLocalFileUrl(arguments[0])", video)
            self.assertEqual(self.fetch(s, url)["status"], 403)
            s.execute("window.enters = 0; window.drops = [];"
                      "window.vorlinPage.bridge.listen('vorlin://drag-enter', () => window.enters++);"
                      "window.vorlinPage.bridge.listen('vorlin://drag-drop', e => window.drops.push(e.payload.paths));")
            rect = s.window_rect()
            source = subprocess.Popen([sys.executable, os.path.join(HERE, "drag_source.py"), video, "1600", "1000"],
                                      stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(source.stdout.readline().strip(), "ready")
                time.sleep(0.3)
                target_x = rect["x"] + rect["width"] // 2
                target_y = rect["y"] + rect["height"] // 2
                xdotool("mousemove", 1700, 1100)
                xdotool("mousedown", 1)
                for i in range(1, 21):
                    xdotool("mousemove", 1700 + (target_x - 1700) * i // 20, 1100 + (target_y - 1100) * i // 20)
                    time.sleep(0.03)
                time.sleep(0.3)
                xdotool("mouseup", 1)
                source.wait(20)
            finally:
                if source.poll() is None:
                    source.kill()
                    source.wait()
                source.stdout.close()
            s.wait_for("return window.drops.length > 0", timeout=15)
            self.assertEqual(s.execute("return window.drops"), [[video]])
            self.assertGreaterEqual(s.execute("return window.enters"), 1)
            # Still the page: the web view did not open the file.
            self.assertEqual(s.execute("return location.pathname"), "/")
            r = self.fetch(s, url, {"Range": "bytes=0-"})
            self.assertEqual(r["status"], 206)


if __name__ == "__main__":
    main(own_display=True)
