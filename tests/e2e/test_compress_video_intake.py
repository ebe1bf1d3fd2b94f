"""The compress-video page refuses files that are no video: too small, audio
only, unreadable."""

import os

from compress_video_page import VideoPage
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


if __name__ == "__main__":
    # In a network of its own (loopback only) the web view's media pipeline
    # stalls on the source file's player and every job runs at half speed;
    # these tests reach nothing outside the machine either way.
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main()
