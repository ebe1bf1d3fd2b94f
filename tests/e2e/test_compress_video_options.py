"""Every option of the compress-video page reaches the output made by the real
ffmpeg: turning and cropping in the editor, conversion without compression,
muting, size and frame rate."""

import os
import time

from compress_video_page import VideoPage, make_clip, probe, top_level_boxes
from harness import E2ETest, main
from selenium.webdriver.common.action_chains import ActionChains


class CompressVideoOptions(E2ETest):
    def test_a_turn_and_a_crop_reach_the_output(self):
        source = make_clip(os.path.join(self.scratch, "turn.mp4"), 2, "640x360", sound=False)
        with VideoPage(self) as page:
            page.pick(source)
            page.wait_for_view("start-compression")
            # While transforms are on, the Dimensions inputs show the recorded crop.
            page.switch("Dimensions")

            def shown_size():
                return [page.value_of("Width"), page.value_of("Height")]

            def recorded_after(before):
                """The size recorded once the editor has settled after a change."""
                deadline = time.monotonic() + 15
                last, since = None, time.monotonic()
                while time.monotonic() < deadline:
                    now = shown_size()
                    if now != last:
                        last, since = now, time.monotonic()
                    elif now != before and time.monotonic() - since > 1.0:
                        return float(now[0]), float(now[1])
                    time.sleep(0.1)
                raise AssertionError(f"the recorded crop stayed {before}")

            page.switch("Transform")
            page.app.wait_css(".advanced-cropper-handler-wrapper--east-south")
            time.sleep(0.8)
            before = shown_size()
            page.labelled("Rotate Left")
            # The frame kept its height and lost the width the turned picture lacks.
            self.assertEqual(recorded_after(before), (360, 360))
            def drag_corner():
                before = shown_size()
                corner = page.app.find(".advanced-cropper-handler-wrapper--east-south")
                page.app.execute("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", corner)
                ActionChains(page.app.driver).move_to_element(corner).click_and_hold() \
                    .move_by_offset(-10, 15).move_by_offset(-10, 15).move_by_offset(-10, 10).release().perform()
                return recorded_after(before)

            width, height = drag_corner()
            if width >= 360:
                # On a loaded machine the editor can take the first moves of a
                # drag as the press itself; a user would drag again.
                width, height = drag_corner()
            page.switch("Dimensions")
            # Taller than the source is high: only the turned frame has such a crop.
            self.assertLess(width, 360)
            self.assertTrue(360 < height < 640, height)

            page.button("Start Compression")
            page.wait_for_view("result-card", 60)
            video = [st for st in probe(page.outputs(".mp4")[0]) if st["codec_type"] == "video"][0]

            # ffmpeg's crop keeps whole chroma blocks: the rounded size, down to even.
            def even(v):
                v = int(v + 0.5)
                return v - v % 2
            self.assertEqual((video["width"], video["height"]), (even(width), even(height)))

    def test_a_conversion_without_compression_muted_resized_at_another_rate(self):
        source = make_clip(os.path.join(self.scratch, "options.mp4"), 3, "640x360")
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
            page.button("Start Compression")
            heading = page.wait("const h = document.querySelector('[data-testid=progress-view] h3');"
                                " return h && h.innerText", 10)
            self.assertEqual(heading, "Converting Video")
            page.wait_for_view("result-card", 60)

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
