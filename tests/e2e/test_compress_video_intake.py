"""What the compress-video page takes in: a video dragged from another
window, and the refusals of files that are no video."""

import os
import shutil
import unittest

from compress_video_page import VideoPage, make_clip
from harness import E2ETest, ffmpeg, main


class CompressVideoIntake(E2ETest):
    def test_files_that_are_no_video_are_refused(self):
        audio = os.path.join(self.scratch, "voice.mp4")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=300", "-t", "2", "-c:a", "aac", audio)
        tiny = os.path.join(self.scratch, "tiny.mp4")
        with open(tiny, "wb") as f:
            f.write(b"\0" * 1000)
        just_over = os.path.join(self.scratch, "just over.mp4")
        with open(just_over, "wb") as f:
            f.write(b"\0" * 1001)

        with VideoPage(self) as page:
            for path, notice in [(tiny, "Invalid file."), (audio, "File seems to be corrupted."),
                                 (just_over, "File seems to be corrupted.")]:
                with self.subTest(path=os.path.basename(path)):
                    page.pick(path)
                    page.wait_text(notice, 20)
                    page.wait_for_view("intake-card")
                    self.assertFalse(page.has("options-panel"))
                    page.wait("return !document.body.innerText.includes(arguments[0])", 10, notice)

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
    # In a network of its own (loopback only) the web view's media pipeline
    # stalls on the source file's player and every job runs at half speed;
    # these tests reach nothing outside the machine either way.
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main(own_display=True)
