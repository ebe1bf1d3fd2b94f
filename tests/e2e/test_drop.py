"""Files dragged from another window onto ours reach the page as the shell's
drop event, and the page may then show them."""

import os
import shutil
import unittest

from harness import E2ETest, main, make_mp4


@unittest.skipUnless(shutil.which("xdotool"), "xdotool is needed to move the pointer")
class Drop(E2ETest):
    def test_dropped_files_become_visible_to_the_page(self):
        video = make_mp4(os.path.join(self.scratch, "dropped clip.mp4"), seconds=2)
        other = make_mp4(os.path.join(self.scratch, "second.mp4"), seconds=1)
        with self.app() as s:
            url = s.execute("return window.__VORLIN__.convertFileSrc(arguments[0])", video)
            self.assertEqual(self.fetch(s, url)["status"], 403)
            s.execute("window.enters = 0; window.drops = [];"
                      "window.__VORLIN__.listen('vorlin://drag-enter', () => window.enters++);"
                      "window.__VORLIN__.listen('vorlin://drag-drop', e => window.drops.push(e.payload.paths));")
            s.drop_files([video, other])
            s.wait_for("return window.drops.length > 0", timeout=15)
            self.assertEqual(s.execute("return window.drops"), [[video, other]])
            self.assertGreaterEqual(s.execute("return window.enters"), 1)
            # Still the page: the web view did not open the file.
            self.assertEqual(s.execute("return location.pathname"), "/")
            r = self.fetch(s, url, {"Range": "bytes=0-"})
            self.assertEqual(r["status"], 206)


if __name__ == "__main__":
    main(own_display=True)
