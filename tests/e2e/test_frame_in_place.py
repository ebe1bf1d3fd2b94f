"""The frame stays in place: the document never scrolls, so a control scrolled
into view (or focused) moves only the page area it sits in, never the whole
window's frame."""

import os

from compress_video_page import VideoPage, make_clip
from harness import SIZES, E2ETest, main

FRAME_TOP = ("const a = document.querySelector('aside'); return [window.scrollX, window.scrollY,"
             " document.scrollingElement.scrollTop, Math.round(a.getBoundingClientRect().top)]")


class FrameInPlace(E2ETest):
    def test_a_tall_workspace_scrolls_inside_its_page_area(self):
        clip = make_clip(os.path.join(self.scratch, "tall.mp4"), 1, "640x360")
        with VideoPage(self, size=SIZES["minimum"]) as page:
            page.pick(clip)
            page.wait_for_view("options-panel")
            page.settle()
            app = page.app
            # The workspace is taller than the 800-pixel window: its last
            # control lies below the fold.
            last = app.execute("const all = document.querySelectorAll('main button'); return all[all.length - 1]")
            app.execute("arguments[0].scrollIntoView({block: 'end', behavior: 'instant'})", last)
            app.execute("arguments[0].focus()", last)
            page.settle()
            self.assertEqual(app.execute(FRAME_TOP), [0, 0, 0, 0])
            self.assertEqual(app.execute("return getComputedStyle(document.body).overflow"), "hidden")
            app.screenshot("compress-video-scrolled-minimum")


if __name__ == "__main__":
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main()
