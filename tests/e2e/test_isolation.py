"""What a file from disk and a stray message can do in the window: nothing the
page itself can. Files in the cache folder (where copies of the user's files
go) are shown in frames, loaded as scripts and navigated to; a message with a
wrong key and arguments nested 100,000 deep is posted straight to the bridge."""

import json
import os
import time

from harness import E2ETest, main

# What a hostile file tries: the page's bridge, through the frame's parent or
# its own window, to make a folder the test then looks for.
ATTEMPT = """
try {{
  const bridge = (window.top && window.top.__VORLIN__) || window.__VORLIN__;
  bridge.invoke("create_directory", {{ path: {target} }});
}} catch (e) {{}}
"""


class Isolation(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s = cls.app().start()

    @classmethod
    def tearDownClass(cls):
        cls.s.quit()
        super().tearDownClass()

    def url(self, path):
        return self.s.execute("return window.__VORLIN__.convertFileSrc(arguments[0])", path)

    def hostile_files(self, tag):
        """An HTML page, an SVG picture and a script in the cache folder, each
        trying to make its own folder; (name, path, folder it would make)."""
        os.makedirs(self.s.cache_dir, exist_ok=True)
        made = []
        for name, body in (
                ("page.html", "<!doctype html><script>{}</script>"),
                ("picture.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>{}</script></svg>"),
                ("code.js", "{}")):
            target = os.path.join(self.scratch, f"{tag}-{name}-reached")
            path = os.path.join(self.s.cache_dir, f"{tag}-{name}")
            with open(path, "w") as f:
                f.write(body.format(ATTEMPT.format(target=json.dumps(target))))
            made.append((name, path, target))
        return made

    def assert_none_reached(self, made):
        # The bridge answers within milliseconds; give a slow machine time.
        time.sleep(2)
        for name, _, target in made:
            self.assertFalse(os.path.exists(target), f"{name} called a command")
        # The page's own call still works.
        r = self.s.invoke("create_directory", {"path": os.path.join(self.scratch, "page-reached")})
        self.assertNotIn("error", r)

    def test_a_served_file_in_a_frame_or_as_a_script_cannot_call_a_command(self):
        made = self.hostile_files("frame")
        for name, path, _ in made:
            if name.endswith(".js"):
                self.s.execute("const s = document.createElement('script'); s.src = arguments[0];"
                               "document.head.appendChild(s);", self.url(path))
            else:
                self.s.execute("const f = document.createElement('iframe'); f.src = arguments[0];"
                               "document.body.appendChild(f);", self.url(path))
        self.assert_none_reached(made)
        # Every answer of the local-file route says so itself.
        r = self.fetch(self.s, self.url(made[0][1]))
        self.assertEqual(r["headers"]["content-security-policy"], "sandbox")
        self.assertEqual(r["headers"]["x-content-type-options"], "nosniff")
        self.assertEqual(r["headers"]["content-type"], "application/octet-stream")

    def test_the_window_never_navigates_to_a_local_file(self):
        made = self.hostile_files("top")
        page = self.s.url()
        for name, path, _ in made:
            self.s.execute("location.href = arguments[0]", self.url(path))
            time.sleep(0.5)
            self.assertEqual(self.s.url(), page, name)
        self.assertTrue(self.s.execute("return !!window.__VORLIN__"))
        self.assert_none_reached(made)

    def test_a_deep_message_with_a_wrong_key_is_refused_and_the_program_lives(self):
        r = self.s.execute_async(
            "const deep = '['.repeat(100000) + ']'.repeat(100000);"
            "const text = '{\"cmd\":\"get_available_video_encoders\",\"key\":\"wrong\",\"args\":{\"a\":' + deep + '}}';"
            "return JSON.parse(await window.webkit.messageHandlers.vorlin.postMessage(text));")
        self.assertNotIn("error", r)
        self.assertEqual(r["value"], {"ok": False, "error": "invalid invoke key: received wrong\n"})
        # With the page's own key, deep arguments are refused by their depth.
        deep = self.s.execute_async(
            "let a = 1; for (let i = 0; i < 1000; i++) a = [a];"
            "return await window.__VORLIN__.invoke('get_available_video_encoders', {a});")
        self.assertEqual(deep.get("error"), "arguments nested deeper than 64 levels")
        encoders = self.s.invoke("get_available_video_encoders")
        self.assertNotIn("error", encoders)


if __name__ == "__main__":
    main()
