"""The window as the page tests rely on it: local storage outlives the
program, the two window sizes the pages are drawn for, and what a screenshot
of it holds."""

import struct

from harness import SIZES, E2ETest, main


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", head[:8]
    return struct.unpack(">II", head[16:24])


class Window(E2ETest):
    def test_local_storage_put_before_the_load_survives_a_restart(self):
        stats = {"totalSavedBytes": 1234567, "filesProcessed": 3, "recentActivities": []}
        with self.app(storage={"vorlin_tashmer_stats": stats}, theme="dark", path="/settings") as app:
            # The page under test loaded with the storage already in place.
            self.assertEqual(app.execute("return location.pathname"), "/settings")
            self.assertEqual(app.execute("return performance.getEntriesByType('navigation')[0].type"), "navigate")
            self.assertEqual(app.storage("vorlin_tashmer_stats", parse=True), stats)
            app.set_storage({"written-by-the-page": "kept"})
            app.restart()
            self.assertEqual(app.storage("theme"), "dark")
            self.assertEqual(app.storage("vorlin_tashmer_stats", parse=True), stats)
            self.assertEqual(app.storage("written-by-the-page"), "kept")

    def test_the_window_takes_both_sizes_and_no_smaller(self):
        with self.app() as app:
            for width, height in SIZES.values():
                with self.subTest(size=(width, height)):
                    app.set_size(width, height)
                    shot = app.screenshot(f"window-{width}x{height}")
                    self.assertEqual(png_size(shot), (width, height))
            app.driver.set_window_size(900, 600)
            app.wait_for("return window.innerWidth === 1080 && window.innerHeight === 800", 5)


if __name__ == "__main__":
    main()
