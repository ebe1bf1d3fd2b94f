"""The compress-video workspace at the window's smallest size, in both themes:
the job's buttons reachable without scrolling, the information cards in one
row; and screenshots of the workspace while ready and while a job runs."""

import os

from compress_video_page import VideoPage, make_clip
from harness import SIZES, E2ETest, main
from page_tools import shots
from screenshots import settle

IN_VIEW = """
const e = arguments[0];
const r = e.getBoundingClientRect();
const main = document.querySelector('main');
return {top: r.top, bottom: r.bottom, left: r.left, right: r.right,
        height: innerHeight, width: innerWidth, scrolled: main.scrollTop};
"""


class CompressVideoLayout(E2ETest):
    def assert_in_view(self, page, text):
        button = page.x(f"//button[normalize-space()='{text}']")
        box = page.app.execute(IN_VIEW, button)
        self.assertEqual(box["scrolled"], 0, f"{text}: the page was scrolled")
        self.assertGreaterEqual(box["top"], 0, box)
        self.assertLessEqual(box["bottom"], box["height"], f"{text} is below the window: {box}")
        self.assertLessEqual(box["right"], box["width"], box)

    def test_the_job_buttons_are_in_view_at_the_smallest_window(self):
        source = make_clip(os.path.join(self.scratch, "long.mp4"), 60, "640x360")
        for theme in ("light", "dark"):
            with self.subTest(theme=theme), VideoPage(self, theme=theme, size=SIZES["minimum"]) as page:
                page.pick(source)
                page.wait_for_view("start-compression")
                settle(page.app)
                self.assert_in_view(page, "Start Compression")

                # The five cards stand in one row.
                tops = page.app.execute(
                    "return [...document.querySelectorAll('[data-testid^=info-]')]"
                    ".map(e => Math.round(e.parentElement.getBoundingClientRect().top))")
                self.assertEqual(len(tops), 5, tops)
                self.assertEqual(len(set(tops)), 1, tops)
                if theme == "light":
                    shots(page.app, "compress-video-ready")
                    page.app.set_size(*SIZES["minimum"])
                    settle(page.app)

                # A slow conversion, so the job still runs while it is looked at.
                page.choose("Output Format", "WEBM")
                # Choosing scrolled the select to the middle; the user had not.
                page.app.execute("document.querySelector('main').scrollTop = 0")
                self.assert_in_view(page, "Start Compression")
                page.app.click(page.x("//button[normalize-space()='Start Compression']"))
                page.wait("const p = document.querySelector('[data-testid=progress-text]');"
                          " return p && p.innerText.endsWith('%')", 60)
                settle(page.app)
                self.assert_in_view(page, "Cancel")
                page.app.click(page.x("//button[normalize-space()='Cancel']"))
                page.wait("return document.querySelector('[data-testid=cancel-compression]')"
                          ".innerText === 'Confirm Cancel'", 5)
                self.assert_in_view(page, "Confirm Cancel")
                if theme == "light":
                    shots(page.app, "compress-video-job")
                    page.app.set_size(*SIZES["minimum"])
                    settle(page.app)
                page.app.click(page.x("//button[normalize-space()='Confirm Cancel']"))
                page.wait_for_view("start-compression")


if __name__ == "__main__":
    # See test_compress_video.py: the media pipeline stalls in a loopback-only network.
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main()
