"""Local files in the page: picked videos play, cache pictures show, and the
local-file route answers within the scope only."""

import os
import shutil

from harness import E2ETest, policy, main, make_mp4, make_png, make_webm

# A player and a picture of the test's own, so these tests need no page of ours.
SHOW = """
    const [kind, id, src] = arguments;
    let e = document.getElementById(id);
    if (!e) { e = document.createElement(kind); e.id = id; e.muted = true; document.body.appendChild(e); }
    e.src = src;
    if (kind === 'video') e.play().catch(() => {});
"""


class LocalFiles(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.mp4 = make_mp4(os.path.join(cls.scratch, "picked clip.mp4"), seconds=4)
        cls.webm = make_webm(os.path.join(cls.scratch, "picked.webm"), seconds=4)
        cls.never = make_png(os.path.join(cls.scratch, "never-picked.png"))
        # Lossless, so a few seconds make a video of more than 5 MB.
        cls.big = make_mp4(os.path.join(cls.scratch, "big.mp4"), seconds=6, size="960x540", extra=("-qp", "0"))
        assert os.path.getsize(cls.big) >= 5_000_000, os.path.getsize(cls.big)

    def play_picked(self, path):
        with self.app(dialog=path) as s:
            picked = s.invoke("plugin:dialog|open", {"options": {"title": "Select video to compress"}})
            self.assertEqual(picked, {"value": path})
            s.execute(SHOW, "video", "player", s.execute("return window.__VORLIN__.convertFileSrc(arguments[0])", path))
            s.wait_for("const v = document.getElementById('player'); return v.currentTime > 0.5 && !v.error",
                       timeout=30)
            src = s.execute("return document.getElementById('player').currentSrc")
            self.assertEqual(src, s.execute("return window.__VORLIN__.convertFileSrc(arguments[0])", path))
            t1 = s.execute("return document.getElementById('player').currentTime")
            s.wait_for("return document.getElementById('player').currentTime > arguments[0]", 10, 0.1, t1)
            return s

    def test_a_picked_mp4_plays(self):
        self.play_picked(self.mp4)

    def test_a_picked_webm_plays(self):
        self.play_picked(self.webm)

    def test_cache_picture_and_the_local_file_route(self):
        with self.app(dialog=self.mp4) as s:
            cache = os.path.join(s.app_data, "assets")
            picture = make_png(os.path.join(cache, "thumb.png"))
            video = os.path.join(cache, "big.mp4")
            shutil.copyfile(self.big, video)
            url = lambda p: s.execute("return window.__VORLIN__.convertFileSrc(arguments[0])", p)  # noqa: E731
            origin = s.execute("return location.origin")

            s.execute(SHOW, "img", "picture", url(picture))
            s.wait_for("const i = document.getElementById('picture'); return i.complete && i.naturalWidth === 64")
            # The policy stays as configured: local files come from the page's own origin.
            self.assertTrue(self.fetch(s, "/")["headers"]["content-security-policy"]
                            .startswith(policy(origin) + "; script-src"))

            r = self.fetch(s, url(picture))
            self.assertEqual(r["status"], 200)
            self.assertEqual(r["length"], os.path.getsize(picture))
            self.assertEqual(r["headers"]["content-type"], "image/png")
            self.assertEqual(r["headers"]["access-control-allow-origin"], origin)

            size = os.path.getsize(video)
            r = self.fetch(s, url(video), {"Range": "bytes=0-"})
            self.assertEqual(r["status"], 206)
            self.assertEqual(r["length"], 1_024_000)
            self.assertEqual(r["headers"]["content-range"], f"bytes 0-1023999/{size}")
            self.assertEqual(r["headers"]["content-type"], "video/mp4")

            r = self.fetch(s, url(video), {"Range": "bytes=0-99, 200-299"})
            self.assertEqual(r["status"], 206)
            self.assertTrue(r["headers"]["content-type"].startswith("multipart/byteranges"))

            for what, path in (("never picked, outside app-data", self.never),
                               ("climbs with ..", os.path.join(cache, "..", "assets", "thumb.png"))):
                with self.subTest(what):
                    r = self.fetch(s, url(path))
                    self.assertEqual(r["status"], 403)
                    self.assertEqual(r["length"], 0)
            r = self.fetch(s, url(os.path.join(cache, "missing.mp4")))
            self.assertEqual(r["status"], 500)

            # Picking a file opens it to the page, and nothing beside it.
            self.assertEqual(self.fetch(s, url(self.mp4))["status"], 403)
            picked = s.invoke("plugin:dialog|open", {"options": {"title": "Select video to compress"}})
            self.assertEqual(picked["value"], self.mp4)
            self.assertEqual(self.fetch(s, url(self.mp4), {"Range": "bytes=0-"})["status"], 206)
            self.assertEqual(self.fetch(s, url(self.webm))["status"], 403)


if __name__ == "__main__":
    main()
