"""The frame of the page in the real window: splash, routes and their active
links, the theme and its memory, the fallback picture, and a window that
behaves like a desktop window (no zoom, no reload, no context menu, nothing
fetched from elsewhere)."""

import re
import time

from harness import E2ETest, Keys, main

ACTIVE_LINKS = "return [...document.querySelectorAll('aside a[aria-current=page]')].map(a => a.textContent.trim())"
IS_DARK = "return document.documentElement.classList.contains('dark')"


class Frame(E2ETest):
    def test_splash_routes_active_links_and_the_remembered_theme(self):
        with self.app() as app:
            seen = app.wait_for("const p = document.querySelector('[data-splash-progress]'); return p && p.textContent", 30, 0.02)
            shown_at = time.monotonic()
            self.assertRegex(seen, r"^Loading\.\.\. \d{1,3}%$")
            first = int(seen.split()[1].rstrip("%"))
            self.assertIn("Enterprise Video Compression", app.execute("return document.body.innerText"))
            self.assertIn("v1.0.1", app.execute("return document.body.innerText"))
            # The splash counts on by itself (its timing is the unit tests'):
            # it never gives way before its remaining ticks could have run.
            later = app.wait_for("const p = document.querySelector('[data-splash-progress]');"
                                 "return !p ? 'gone' : p.textContent !== arguments[0] && p.textContent", 30, 0.02, seen)
            if later != "gone":
                self.assertGreater(int(later.split()[1].rstrip("%")), first)
            app.wait_text("Welcome back, User", timeout=30)
            self.assertGreater(time.monotonic() - shown_at, (100 - first) / 2 * 0.02 * 0.8)
            app.wait_gone_text("Loading... ")
            self.assertEqual(app.execute(ACTIVE_LINKS), ["Dashboard"])

            app.press("aside a[href='/batch']")
            app.wait_for("return location.pathname === '/batch'")
            self.assertEqual(app.execute(ACTIVE_LINKS), ["Batch Videos"])

            self.assertFalse(app.execute(IS_DARK))
            self.assertIsNone(app.storage("theme"))
            app.press("header [data-theme-toggle]")
            app.wait_for(IS_DARK)
            self.assertEqual(app.storage("theme"), "dark")
            self.assertEqual(app.find("header [data-theme-toggle] svg").get_attribute("data-icon"), "sun")

            # A restart straight into a route: the theme is kept, only that route's link is active.
            app.restart(path="/settings")
            app.wait_text("Manage your application preferences", timeout=30)
            self.assertTrue(app.execute(IS_DARK))
            self.assertEqual(app.execute("return location.pathname"), "/settings")
            self.assertEqual(app.execute(ACTIVE_LINKS), ["Settings"])
            for path, active in (("/compress", "Compress Video"), ("/image-compress", "Compress Image")):
                with self.subTest(path=path):
                    app.navigate(path)
                    app.wait_for("return document.querySelector('main') && location.pathname === arguments[0]",
                                 30, 0.1, path)
                    app.wait_for(ACTIVE_LINKS.replace("return ", "return (") + ").length > 0", 30)
                    self.assertEqual(app.execute(ACTIVE_LINKS), [active])
            app.press("header [data-theme-toggle]")
            app.wait_for("return !document.documentElement.classList.contains('dark')")
            self.assertEqual(app.storage("theme"), "light")

    def test_the_window_behaves_like_a_desktop_window(self):
        with self.app() as app:
            app.wait_text("Welcome back, User", timeout=30)
            app.wait_still()

            with self.subTest("a logo that cannot be shown gives way to the fallback picture"):
                logo = "aside img[alt='Vorlintashmer Logo']"
                app.wait_for(f"const i = document.querySelector(\"{logo}\"); return i.complete && i.naturalWidth === 512")
                # The server answers a missing picture with the page document, which no image decodes.
                app.execute(f"document.querySelector(\"{logo}\").src = '/missing-logo.png'")
                app.wait_for(f"const i = document.querySelector(\"{logo}\");"
                             "return i.getAttribute('src') === '/default-blurred.jpg' && i.complete && i.naturalWidth === 1252")

            with self.subTest("zoom and reload keys and Ctrl + wheel change nothing"):
                app.execute("window.stillHere = true; window.keysSeen = [];"
                            "window.addEventListener('keydown', e => window.keysSeen.push(e.key));")
                view = "return [window.innerWidth, window.innerHeight, window.devicePixelRatio, visualViewport.scale]"
                before = app.execute(view)
                for combo in (("=",), ("0",), ("-",), ("r",), (Keys.SHIFT, "r")):
                    app.keys(Keys.CONTROL, *combo)
                app.wheel("main", dy=-120, modifier=Keys.CONTROL)
                app.wheel("main", dy=120, modifier=Keys.CONTROL)
                time.sleep(0.5)
                self.assertEqual(app.execute(view), before)
                self.assertTrue(app.execute("return window.stillHere === true"))
                # The caught keys never reached the page's own handlers; other keys do.
                app.keys("a")
                seen = app.execute("return window.keysSeen")
                self.assertEqual([k for k in seen if k in ("=", "0", "-", "r", "R")], [])
                self.assertIn("a", seen)

            with self.subTest("a right click opens no context menu, and text cannot be selected"):
                app.execute("window.menus = [];"
                            "window.addEventListener('contextmenu', e => setTimeout(() => window.menus.push(e.defaultPrevented)), true);")
                app.right_click(app.wait_text("Welcome back, User"))
                app.wait_for("return window.menus.length > 0")
                self.assertEqual(app.execute("return window.menus"), [True])
                self.assertEqual(app.execute("return getComputedStyle(document.querySelector('h1')).webkitUserSelect"), "none")

            with self.subTest("no request leaves the page server"):
                for path in ("/compress", "/batch", "/image-compress", "/image-batch", "/settings", "/"):
                    app.press(f"aside a[href='{path}']")
                    app.wait_for("return location.pathname === arguments[0]", 10, 0.1, path)
                time.sleep(0.5)
                origin = app.origin
                self.assertTrue(re.match(r"^http://127\.0\.0\.1:\d+$", origin), origin)
                names = app.execute("return performance.getEntriesByType('resource').map(e => e.name)")
                self.assertTrue(names)
                self.assertEqual([n for n in names if not n.startswith(origin + "/")], [])
                # The remote font sheet stays refused: the page draws in the system font.
                self.assertEqual(app.execute(
                    "return [...document.styleSheets].filter(s => s.href && !s.href.startsWith(location.origin))"
                    ".filter(s => { try { return s.cssRules.length > 0; } catch (e) { return false; } }).length"), 0)


if __name__ == "__main__":
    # A display of its own: the wheel test moves the real pointer, and a
    # window hidden behind another test's window pauses its animations.
    main(own_display=True)
