"""The batch-videos page's header and savings in the real program: the folder
button, "Start Batch", then "Pause"/"Resume"; a disabled "Start Batch" that
reads as disabled in the dark theme; the saving of every finished row, grown
or shrunk, in the same green badge."""

import os

from harness import E2ETest, ffmpeg, main
from page_tools import press, scan_folder, shots, shown, start_then_pause, toggle_theme, wait_notice, wait_statuses

HEADER_BUTTONS = ("return [...document.querySelector('[data-page=batch-videos] h1').parentElement.parentElement"
                  ".querySelectorAll('button')].map(b => b.innerText.trim())")

# A colour as the page paints it, in sRGB bytes (computed colours may be
# written in any colour space).
RGB = """
const c = document.createElement('canvas').getContext('2d');
c.fillStyle = arguments[0]; c.fillRect(0, 0, 1, 1);
return [...c.getImageData(0, 0, 1, 1).data.slice(0, 3)];
"""

START_LOOK = """
const b = [...document.querySelectorAll('button')].find(b => b.innerText.trim() === 'Start Batch');
const s = getComputedStyle(b);
return [s.backgroundColor, Number(s.opacity), b.disabled];
"""

SAVINGS = """
return [...document.querySelectorAll('[data-path]')].map(r => {
  const cell = r.querySelectorAll('td')[5].firstElementChild;
  const s = getComputedStyle(cell);
  return [r.getAttribute('data-path').split('/').pop(), cell.innerText.trim(), s.backgroundColor, s.color];
});
"""


def clip(path, quality):
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=480x360:rate=15", "-t", "8", "-c:v", "libx264",
           "-preset", "ultrafast", "-pix_fmt", "yuv420p", *quality, path)


class BatchVideosHeader(E2ETest):
    def rgb(self, app, colour):
        return app.execute(RGB, colour)

    def test_header_order_the_disabled_start_and_the_green_savings(self):
        folder = os.path.join(self.scratch, "clips")
        os.makedirs(folder)
        # Coarse beyond any preset: the output grows. Lossless: it shrinks.
        clip(os.path.join(folder, "coarse.mp4"), ["-qp", "51"])
        clip(os.path.join(folder, "lossless.mp4"), ["-qp", "0"])
        with self.app(path="/batch", theme="dark") as app:
            shown(app, "batch-videos")
            self.assertEqual(app.execute(HEADER_BUTTONS), ["Select Folder", "Start Batch"])
            # Disabled, it is not the blue of a live button, even half faded.
            bg, opacity, disabled = app.execute(START_LOOK)
            self.assertTrue(disabled)
            r, g, b = self.rgb(app, bg)
            self.assertLess(b - r, 80, (bg, opacity))

            scan_folder(app, folder, 2, "video")
            # The button fades to its live colours.
            app.wait_still()
            bg, opacity, disabled = app.execute(START_LOOK)
            self.assertFalse(disabled)
            r, g, b = self.rgb(app, bg)
            self.assertGreater(b - r, 150, bg)
            self.assertEqual(opacity, 1)

            start_then_pause(app)
            self.assertEqual(app.execute(HEADER_BUTTONS), ["Change Folder", "Start Batch", "Resume"])
            # The second clip takes a few seconds: long enough to see its Pause.
            press(app, "Resume")
            self.assertEqual(app.execute(HEADER_BUTTONS), ["Change Folder", "Start Batch", "Pause"])
            wait_notice(app, "Batch compression completed! 2/2 videos processed.", timeout=180)
            wait_statuses(app, ["completed", "completed"])

            for theme in ("dark", "light"):
                with self.subTest(theme=theme):
                    savings = {name: (text, bg, fg) for name, text, bg, fg in app.execute(SAVINGS)}
                    self.assertRegex(savings["coarse.mp4"][0], r"^\+[0-9]+\.[0-9]%$")
                    self.assertRegex(savings["lossless.mp4"][0], r"^-[0-9]+\.[0-9]%$")
                    # One badge for both, and it is green.
                    self.assertEqual(savings["coarse.mp4"][1:], savings["lossless.mp4"][1:])
                    r, g, b = self.rgb(app, savings["coarse.mp4"][1])
                    fr, fg, fb = self.rgb(app, savings["coarse.mp4"][2])
                    self.assertTrue(g > r and g > b, savings["coarse.mp4"])
                    self.assertTrue(fg > fr + 40 and fg > fb, savings["coarse.mp4"])
                toggle_theme(app)
            shots(app, "batch-videos-done")


if __name__ == "__main__":
    main()
