"""The page's calls through its bridge module: the twelve own commands, the
invoke key, the capability and the file-access scope."""

import json
import os
import urllib.parse

from harness import E2ETest, main, make_mp4, make_png


class Commands(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.video = make_mp4(os.path.join(cls.scratch, "clip.mp4"), seconds=2)
        cls.long_video = make_mp4(os.path.join(cls.scratch, "long.mp4"), seconds=30, size="640x360")
        cls.image = make_png(os.path.join(cls.scratch, "pic.png"))
        cls.folder = os.path.join(cls.scratch, "picked")
        os.makedirs(cls.folder)
        open(os.path.join(cls.folder, "inside.txt"), "w").close()
        os.makedirs(os.path.join(cls.folder, "sub", "deeper"))
        # Every dialog of this run answers with the folder above.
        cls.s = cls.app(env={"VORLIN_TEST_DIALOG_ANSWER": cls.folder}).start()

    @classmethod
    def tearDownClass(cls):
        cls.s.quit()
        super().tearDownClass()

    def ok(self, cmd, args=None, timeout=120):
        r = self.s.invoke(cmd, args, timeout)
        self.assertNotIn("error", r, f"{cmd} failed: {r.get('error')}")
        return r["value"]

    def test_the_twelve_commands_answer(self):
        cache = os.path.join(self.s.app_data, "assets")

        encoders = self.ok("get_available_video_encoders")
        self.assertIn({"id": "cpu", "label": "CPU (libx264)", "isHardware": False}, encoders)

        meta = self.ok("get_file_metadata", {"filePath": self.video})
        self.assertEqual(meta["path"], self.video)
        self.assertEqual(meta["fileName"], "clip.mp4")
        self.assertEqual(meta["extension"], "mp4")
        self.assertEqual(meta["size"], os.path.getsize(self.video))

        info = self.ok("get_video_info", {"videoPath": self.video})
        self.assertEqual(info["dimensions"], [320, 240])
        self.assertAlmostEqual(info["fps"], 25.0)

        thumb = self.ok("generate_video_thumbnail", {"videoPath": self.video})
        self.assertTrue(os.path.isfile(thumb["filePath"]), thumb)
        self.assertEqual(os.path.dirname(thumb["filePath"]), cache)

        result = self.ok("compress_video", {"videoPath": self.video, "convertToExtension": "mp4",
                                            "presetName": "thunderbolt", "videoId": "e2e-one",
                                            "shouldMuteVideo": False, "quality": 101})
        self.assertEqual(result["actualEncoder"], "cpu")
        self.assertTrue(os.path.getsize(result["filePath"]) >= 1024, result)

        image = self.ok("compress_image", {"imagePath": self.image, "convertToExtension": "webp", "quality": 75})
        self.assertTrue(os.path.isfile(image["filePath"]), image)
        self.assertEqual(image["originalSize"], os.path.getsize(self.image))

        self.assertEqual(self.ok("get_image_dimension", {"imagePath": self.image}), [64, 48])

        made = os.path.join(self.scratch, "made", "deeper")
        self.assertIsNone(self.ok("create_directory", {"path": made}))
        self.assertTrue(os.path.isdir(made))

        moved = os.path.join(made, "moved.webp")
        self.assertIsNone(self.ok("move_file", {"from": image["filePath"], "to": moved}))
        self.assertTrue(os.path.isfile(moved))
        self.assertFalse(os.path.exists(image["filePath"]))

        self.assertIsNone(self.ok("delete_file", {"path": moved}))
        self.assertFalse(os.path.exists(moved))

        shown = self.s.invoke("show_item_in_file_manager", {"path": self.video})
        # Without a file manager on the test's own bus either answer is the command's own.
        self.assertTrue(shown.get("value") is None or isinstance(shown.get("error"), str), shown)

        self.assertIsNone(self.ok("delete_cache"))
        self.assertEqual(os.listdir(cache), [])

    def test_show_in_folder_asks_the_desktop_file_manager(self):
        with self.app(file_manager=True) as app:
            self.assertEqual(app.invoke("show_item_in_file_manager", {"path": self.video}), {"value": None})
            self.assertEqual(app.bus.shown, ["file://" + urllib.parse.quote(self.video)])

    def test_a_failing_command_rejects_with_its_text(self):
        r = self.s.invoke("get_video_info", {"videoPath": os.path.join(self.scratch, "none.mp4")})
        self.assertTrue(r.get("isString"), r)
        r = self.s.invoke("no_such_command")
        self.assertEqual(r["error"], "Command no_such_command not found")

    def test_compress_video_reports_progress_and_cancels(self):
        r = self.s.execute_async("""
            const b = window.__VORLIN__;
            const events = [];
            let cancelled = false;
            const un = await b.listen('VideoCompressionProgress', async e => {
              events.push(e.payload);
              if (!cancelled && e.payload.videoId === 'e2e-cancel') {
                cancelled = true;
                await b.emitTo('main', 'CancelInProgressCompression', {videoId: 'e2e-cancel'});
              }
            });
            let outcome;
            try {
              outcome = {value: await b.invoke('compress_video', {videoPath: arguments[0], convertToExtension: 'mp4',
                presetName: 'ironclad', videoId: 'e2e-cancel', shouldMuteVideo: false, quality: 101})};
            } catch (e) { outcome = {error: e, isString: typeof e === 'string'}; }
            await un();
            return {outcome, events};
        """, self.long_video, timeout=180)["value"]
        self.assertEqual(r["outcome"], {"error": "CANCELLED", "isString": True})
        self.assertGreaterEqual(len(r["events"]), 1)
        first = r["events"][0]
        self.assertEqual(first["videoId"], "e2e-cancel")
        self.assertEqual(first["fileName"], "e2e-cancel.mp4")
        self.assertRegex(first["currentDuration"], r"^\d+:\d{2}:\d{2}")

    def test_a_wrong_invoke_key_is_refused(self):
        target = os.path.join(self.scratch, "never-made")
        raw = self.s.execute_async(
            "return await window.webkit.messageHandlers.vorlin.postMessage(JSON.stringify("
            "  {cmd: 'create_directory', args: {path: arguments[0]}, key: 'not-the-key'}));", target)
        answer = json.loads(raw["value"])
        self.assertFalse(answer["ok"])
        self.assertTrue(answer["error"].startswith("invalid invoke key"), answer)
        self.assertIn("not-the-key", answer["error"])
        self.assertTrue(answer["error"].endswith("\n"))
        self.assertFalse(os.path.exists(target))

    def test_the_capability_refuses_window_setters(self):
        r = self.s.invoke("plugin:window|set_title", {"title": "changed"})
        self.assertEqual(r["error"], "Command plugin:window|set_title not allowed by ACL")
        self.assertEqual(self.ok("plugin:window|title"), "Vorlintashmer")

    def test_read_dir_outside_app_data_needs_a_pick(self):
        before = self.s.invoke("plugin:fs|read_dir", {"path": self.folder})
        self.assertIn("error", before)
        self.assertTrue(before["isString"])
        # Inside the app-data folder no pick is needed.
        self.ok("plugin:fs|read_dir", {"path": self.s.app_data})
        picked = self.s.execute_async(
            "return await window.__VORLIN__.invoke('plugin:dialog|open', {options: {"
            " title: 'Select folder containing videos', directory: true, multiple: false}});")
        self.assertEqual(picked["value"], self.folder)
        entries = self.ok("plugin:fs|read_dir", {"path": self.folder})
        got = sorted((e["name"], e["isDirectory"]) for e in entries)
        self.assertEqual(got, [("inside.txt", False), ("sub", True)])
        # The folder's direct entries only, not what lies deeper.
        deeper = self.s.invoke("plugin:fs|read_dir", {"path": os.path.join(self.folder, "sub", "deeper")})
        self.assertIn("error", deeper)


if __name__ == "__main__":
    main()
