"""Every option of the compress-video page reaches the output made by the real
ffmpeg: turning and cropping in the editor, conversion without compression,
muting, size and frame rate."""

import base64
import os
import re
import subprocess
import time

from compress_video_page import VideoPage, make_clip, probe, top_level_boxes
from harness import FFMPEG, E2ETest, ffmpeg, main, until
from selenium.webdriver.common.action_chains import ActionChains


def compare(output, reference, filters, metric):
    """ffmpeg's own `metric` ("ssim" or "psnr") of `output` against `reference`
    put through `filters` (and scaled to the output's size): SSIM's "All"
    or PSNR's average."""
    lavfi = f"[1:v]{filters},scale2ref=flags=bicubic[ref][out];[out][ref]{metric}"
    run = subprocess.run([FFMPEG, "-hide_banner", "-i", output, "-i", reference, "-lavfi", lavfi, "-f", "null", "-"],
                         capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL)
    key = "All:" if metric == "ssim" else "average:"
    found = re.findall(re.escape(key) + r"([0-9.]+|inf)", run.stderr)
    if not found:
        raise AssertionError(run.stderr[-2000:])
    return float(found[-1])


class Editor:
    """The transform editor of a page with a clip taken in, and the Width and
    Height fields that show the crop it records."""

    def __init__(self, page):
        self.page = page
        page.switch("Dimensions")
        page.switch("Transform")
        page.app.wait_css(".advanced-cropper-handler-wrapper--east-south")
        # The fresh editor's first placement, recorded: the whole picture.
        self.wait_size(("640", "360"))

    def size(self):
        return self.page.value_of("Width"), self.page.value_of("Height")

    def wait_size(self, want, timeout=15):
        until(lambda: self.size() == want, timeout, lambda: f"the fields show {self.size()}, not {want}")

    def recorded_after(self, before, timeout=15):
        """The size shown once the editor has settled after a change."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = self.size()
            if now != last:
                last, since = now, time.monotonic()
            elif now != before and time.monotonic() - since > 1.0:
                return now
            time.sleep(0.1)
        raise AssertionError(f"the recorded crop stayed {before}")

    def drag_corner(self):
        before = self.size()
        corner = self.page.app.find(".advanced-cropper-handler-wrapper--east-south")
        self.page.app.execute("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", corner)
        ActionChains(self.page.app.driver).move_to_element(corner).click_and_hold() \
            .move_by_offset(-10, -15).move_by_offset(-10, -15).move_by_offset(-10, -10).release().perform()
        return self.recorded_after(before)


def output_video(page):
    return [st for st in probe(page.outputs(".mp4")[0]) if st["codec_type"] == "video"][0]


class CompressVideoOptions(E2ETest):
    def test_a_turn_keeps_the_whole_picture(self):
        source = make_clip(os.path.join(self.scratch, "turn.mp4"), 2, "640x360", sound=False)
        for buttons, filters in [(["Rotate Left"], "transpose=2"),
                                 (["Rotate Left", "Flip Horizontal"], "transpose=2,hflip"),
                                 (["Flip Vertical", "Rotate Left"], "vflip,transpose=2")]:
            with self.subTest(buttons=buttons), VideoPage(self) as page:
                page.pick(source)
                page.wait_for_view("start-compression")
                editor = Editor(page)
                for b in buttons:
                    page.labelled(b)
                # The frame covers the whole turned picture.
                editor.wait_size(("360", "640"))
                time.sleep(1.0)
                self.assertEqual(editor.size(), ("360", "640"))
                page.button("Start Compression")
                page.wait_for_view("result-card", 60)
                output = page.outputs(".mp4")[0]
                video = output_video(page)
                self.assertEqual((video["width"], video["height"]), (360, 640))
                # Frame for frame the picture ffmpeg's own turn makes of the source.
                self.assertGreater(compare(output, source, filters, "ssim"), 0.95)

    def test_a_drag_after_a_turn_crops_what_the_frame_shows(self):
        source = make_clip(os.path.join(self.scratch, "turn.mp4"), 2, "640x360", sound=False)
        with VideoPage(self) as page:
            page.pick(source)
            page.wait_for_view("start-compression")
            editor = Editor(page)
            page.labelled("Rotate Left")
            page.labelled("Flip Horizontal")
            editor.wait_size(("360", "640"))
            time.sleep(1.0)
            shown = editor.drag_corner()
            if int(shown[0]) >= 360 or int(shown[1]) >= 640:
                # On a loaded machine the editor can take the first moves of a
                # drag as the press itself; a user would drag again.
                shown = editor.drag_corner()
            # Whole pixels, though the cropper reports fractions of them.
            self.assertRegex(shown[0], r"^[0-9]+$")
            self.assertRegex(shown[1], r"^[0-9]+$")
            width, height = int(shown[0]), int(shown[1])
            # Taller than the source is high: only the turned frame has such a crop.
            self.assertLess(width, 360)
            self.assertTrue(360 < height < 640, height)
            page.switch("Dimensions")

            page.button("Start Compression")
            page.wait_for_view("result-card", 60)
            output = page.outputs(".mp4")[0]
            video = output_video(page)
            # ffmpeg's crop keeps whole chroma blocks: the shown size, down to even.
            self.assertEqual((video["width"], video["height"]), (width - width % 2, height - height % 2))

            # The picture the editor drew of its frame (shown as the result's
            # preview) is the output's frame at the thumbnail's moment (1 s).
            got = page.app.execute_async(
                "const img = document.querySelector('[data-testid=thumbnail-preview]');"
                "if (!img.src.startsWith('blob:')) throw 'the result shows ' + img.src;"
                "if (!img.complete || !img.naturalWidth || img.dataset.failed)"
                "  throw `the preview did not load: ${img.complete} ${img.naturalWidth} ${img.dataset.failed}`;"
                "const c = document.createElement('canvas');"
                "c.width = img.naturalWidth; c.height = img.naturalHeight;"
                "c.getContext('2d').drawImage(img, 0, 0);"
                "return c.toDataURL('image/png').split(',')[1];")
            self.assertIn("value", got, got)
            preview = os.path.join(self.scratch, "preview.png")
            with open(preview, "wb") as f:
                f.write(base64.b64decode(got["value"]))
            frame = os.path.join(self.scratch, "frame.png")
            ffmpeg("-i", output, "-vf", "select=eq(n\\,30)", "-frames:v", "1", frame)
            self.assertGreater(compare(frame, preview, "null", "psnr"), 25)
            # The same frame cut elsewhere of the turned picture is plainly another one.
            self.assertLess(compare(frame, preview, "hflip", "psnr"), 20)

    def test_a_conversion_without_compression_muted_resized_at_another_rate(self):
        # Long enough that the job still runs once the preview has faded out
        # and the progress view is in.
        source = make_clip(os.path.join(self.scratch, "options.mp4"), 20, "640x360")
        with VideoPage(self) as page:
            page.pick(source)
            page.wait_for_view("start-compression")
            page.switch("Compress")
            page.wait("return !document.body.innerText.includes('Compression Preset:')", 5)
            page.switch("Mute Audio")
            page.switch("Dimensions")
            page.type_into("Width", "320")
            page.wait("return arguments[0].value === '180'", 5, page.input_of("Height"))
            page.switch("FPS")
            page.choose("Frames Per Second:", "24")
            # A conversion can end between two looks: every heading the
            # progress view shows is noted as it appears.
            page.app.execute(
                "window.__headings = [];"
                "const look = () => { const h = document.querySelector('[data-testid=progress-view] h3');"
                " if (h && h.innerText && !window.__headings.includes(h.innerText)) window.__headings.push(h.innerText); };"
                "new MutationObserver(look).observe(document.documentElement,"
                " {subtree: true, childList: true, characterData: true});")
            page.button("Start Compression")
            page.wait_for_view("result-card", 60)
            self.assertEqual(page.app.execute("return window.__headings"), ["Converting Video"])

            output = page.outputs(".mp4")[0]
            streams = probe(output)
            self.assertEqual([st["codec_type"] for st in streams], ["video"])
            self.assertEqual((streams[0]["width"], streams[0]["height"]), (320, 180))
            self.assertEqual(streams[0]["r_frame_rate"], "24/1")
            # No preset, so none of its tuning: the index is not moved to the front.
            boxes = top_level_boxes(output)
            self.assertGreater(boxes.index("moov"), boxes.index("mdat"))


if __name__ == "__main__":
    # In a network of its own (loopback only) the web view's media pipeline
    # stalls on the source file's player and every job runs at half speed;
    # these tests reach nothing outside the machine either way.
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main()
