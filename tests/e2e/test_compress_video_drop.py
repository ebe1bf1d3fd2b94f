"""A video dragged from another window onto the empty compress-video page is
taken in; a dropped file that is no video is refused."""

import os
import shutil
import unittest

from compress_video_page import VideoPage, make_clip
from harness import E2ETest, main


class CompressVideoDrop(E2ETest):
    @unittest.skipUnless(shutil.which("xdotool"), "xdotool is needed to move the pointer")
    def test_a_video_dragged_from_another_window_is_taken_in(self):
        notes = os.path.join(self.scratch, "notes.txt")
        with open(notes, "w") as f:
            f.write("not a video\n" * 200)
        video = make_clip(os.path.join(self.scratch, "Dropped Clip.MP4"), 2, "320x240")
        with VideoPage(self) as page:
            page.app.drop_files([notes])
            page.wait_text("Invalid video file.", 15)
            self.assertTrue(page.has("intake-card"))
            page.wait("return !document.body.innerText.includes('Invalid video file.')", 10)
            page.app.drop_files([video])
            page.wait_for_view("start-compression")
            self.assertEqual(page.shown("selected-file-name"), "Dropped Clip.MP4")
            self.assertEqual(page.shown("info-resolution"), "320 × 240")
            self.assertEqual(page.shown("info-format"), "MP4")
            self.assertEqual(page.app.execute("return location.pathname"), "/compress")


if __name__ == "__main__":
    # See test_compress_video.py: the media pipeline stalls in a loopback-only network.
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main(own_display=True)
