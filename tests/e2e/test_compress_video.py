"""The compress-video page's main road in the real program with the real
ffmpeg: a clip picked through the dialog, its facts, the job's progress, the
result with both players, saving and revealing, and a job that goes on while
the user is on another page."""

import os

from compress_video_page import VideoPage, make_clip, sha256, top_level_boxes
from harness import E2ETest, main, until


class CompressVideo(E2ETest):
    def test_a_picked_clip_is_compressed_saved_and_revealed(self):
        source = make_clip(os.path.join(self.scratch, "Holiday clip.mov"), 6, "1280x720")
        size = os.path.getsize(source)
        with VideoPage(self, file_manager=True) as page:
            page.pick(source)
            page.wait_for_view("start-compression")
            self.assertEqual(page.shown("selected-file-name"), "Holiday clip.mov")
            self.assertEqual(page.shown("info-size"), f"{size / 1e6:.3g} MB")
            self.assertEqual(page.shown("info-format"), "MOV")
            self.assertEqual(page.shown("info-duration"), "00:00:06.00")
            self.assertEqual(page.shown("info-resolution"), "1280 × 720")
            self.assertEqual(page.shown("info-fps"), "30")
            page.wait("const i = document.querySelector('[data-testid=thumbnail-preview]');"
                      "return i && i.complete && i.naturalWidth === 1280 && !i.dataset.failed")
            # The container follows the source.
            self.assertEqual(page.chosen("Output Format"), "MOV")

            page.button("Start Compression")
            shown, rings = page.watch_progress("[data-testid=result-card]")
            values = [float(p.rstrip("%")) for p in shown]
            self.assertGreaterEqual(len(values), 2, shown)
            self.assertEqual(values, sorted(values), shown)
            self.assertTrue(all(0 < v <= 100 for v in values), shown)
            self.assertGreaterEqual(len(rings), 2, rings)

            card = page.shown("result-card")
            self.assertIn("Compression Successful!", card)
            self.assertIn("Encoder Used: CPU (libx264)", card)
            outputs = page.outputs(".mov")
            self.assertEqual(len(outputs), 1, os.listdir(page.app.cache_dir))
            output = outputs[0]
            out_size = os.path.getsize(output)
            self.assertEqual(page.shown("original-size"), f"{size / 1e6:.3g} MB")
            self.assertRegex(page.shown("compressed-size"), r"^[\d.]+ [kM]B$")
            saving = f"{(size - out_size) * 100 / size:.2f}".removesuffix(".00") + "%"
            self.assertEqual(page.shown("saving").split(), [saving, "Smaller"])
            # The preset's tuning reached ffmpeg: the index is at the front.
            boxes = top_level_boxes(output)
            self.assertLess(boxes.index("moov"), boxes.index("mdat"))

            # Each player in turn: the machine's software decoders need not run two at once.
            for player in ("player-before", "player-after"):
                played = page.app.execute_async(
                    "const x = document.querySelector(`[data-testid=${arguments[0]}]`);"
                    "x.muted = true; x.play().catch(() => {});"
                    "const t0 = Date.now();"
                    "while (Date.now() - t0 < 20000 && !(x.currentTime > 0.2))"
                    "  await new Promise(r => setTimeout(r, 100));"
                    "const seen = {time: x.currentTime, paused: x.paused}; x.pause(); return seen;", player, timeout=30)
                self.assertNotIn("error", played)
                self.assertFalse(played["value"]["paused"], (player, played))
                self.assertGreater(played["value"]["time"], 0.2, (player, played))

            stats = page.stats()
            self.assertEqual(stats["filesProcessed"], 1)
            self.assertEqual(stats["recentActivities"][0]["status"], "completed")
            self.assertEqual(stats["recentActivities"][0]["compressedSize"], out_size)

            before = sha256(output)
            target = os.path.join(self.scratch, "saved", "kept.mov")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            page.app.answer_dialog(target)
            page.button("Save Video")
            page.wait("return document.querySelector('[data-testid=save-video]').innerText.trim() === 'Saved'")
            self.assertFalse(page.x("//*[@data-testid='save-video']").is_enabled())
            self.assertFalse(os.path.exists(output))
            self.assertEqual(sha256(target), before)

            page.labelled("Show in File Explorer")
            until(lambda: page.app.bus.shown, 10, "the file manager was not asked to show anything")
            self.assertEqual(page.app.bus.shown, ["file://" + target.replace(" ", "%20")])

    def test_a_job_goes_on_while_another_page_is_shown(self):
        # Long enough that the job still runs when the page comes back, on an idle
        # machine too.
        source = make_clip(os.path.join(self.scratch, "away.mp4"), 30, "960x540")
        with VideoPage(self) as page:
            page.pick(source)
            page.wait_for_view("start-compression")
            page.button("Start Compression")
            page.wait_for_view("progress-view")
            page.go("/")
            page.wait("return !document.querySelector('[data-testid=progress-view]')")
            row = "const r = document.querySelector('[data-activity-row]'); return r && r.innerText"
            self.assertIn("away.mp4", page.wait(row))
            self.assertIn("Processing", page.wait(row))
            self.assertEqual(page.stats()["recentActivities"][0]["status"], "processing")
            page.go("/compress")
            shown, _ = page.watch_progress("[data-testid=result-card]")
            self.assertTrue(shown, "the job was still running when the page came back")
            self.assertIn("Compression Successful!", page.shown("result-card"))
            page.go("/")
            page.wait(row + " && r.innerText.includes('Completed')")
            files = page.app.execute("const t = [...document.querySelectorAll('*')].find(e => e.childElementCount === 0"
                                     " && e.textContent.trim() === 'Files Processed');"
                                     " return t && t.closest('div').parentElement.innerText")
            self.assertRegex(files, r"(?m)^1$")
            stats = page.stats()
            self.assertEqual(stats["recentActivities"][0]["status"], "completed")
            self.assertEqual(stats["filesProcessed"], 1)
            self.assertGreater(stats["totalSavedBytes"], 0)


if __name__ == "__main__":
    # In a network of its own (loopback only) the web view's media pipeline
    # stalls on the source file's player and every job runs at half speed;
    # these tests reach nothing outside the machine either way.
    os.environ.setdefault("VORLIN_E2E_NETWORK", "shared")
    main()
