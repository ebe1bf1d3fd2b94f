"""The two-press cancel of a running compress-video job: no ffmpeg left, the
page back on the job's options, no failure notice afterwards."""

import os
import time

from compress_video_page import VideoPage, make_clip
from harness import E2ETest, main, until


class CompressVideoCancel(E2ETest):
    def test_two_presses_cancel_the_job(self):
        source = make_clip(os.path.join(self.scratch, "long.mp4"), 12, "640x360")
        with VideoPage(self) as page:
            page.pick(source)
            page.wait_for_view("start-compression")
            page.choose("Output Format", "WEBM")
            page.button("Start Compression")
            page.wait_text("⚠️ WebM conversion may take longer than other formats")
            self.assertNotIn("Please wait while we process your video...", page.text())
            page.wait("const p = document.querySelector('[data-testid=progress-text]');"
                      " return p && p.innerText.endsWith('%')", 60)
            self.assertTrue(page.ffmpeg_children())

            page.button("Cancel")
            page.wait("return document.querySelector('[data-testid=cancel-compression]').innerText === 'Confirm Cancel'",
                      5)
            time.sleep(0.5)
            self.assertTrue(page.ffmpeg_children(), "the first press ends nothing")
            page.button("Confirm Cancel")
            page.wait_for_view("start-compression")
            # Back to the job's own options.
            self.assertEqual(page.chosen("Output Format"), "WEBM")
            until(lambda: not page.ffmpeg_children(), 10, lambda: f"ffmpeg still runs: {page.ffmpeg_children()}")
            time.sleep(2)
            self.assertNotIn("Something went wrong during compression.", page.text())
            self.assertEqual(page.stats().get("recentActivities", []), [])


if __name__ == "__main__":
    # See test_compress_video.py: the media pipeline stalls in a loopback-only network.
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main()
