"""The page as the window gets it: its policy, its fallbacks, and no way out
to a remote origin."""

import os

from harness import UI_DIST, E2ETest, directives, main, policy, script_hashes


class PageServing(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(UI_DIST, "index.html"), encoding="utf-8") as f:
            cls.index = f.read()
        cls.s = cls.app().start()

    @classmethod
    def tearDownClass(cls):
        cls.s.quit()
        super().tearDownClass()

    def test_html_answer_policy_adds_self_and_one_hash_per_script(self):
        r = self.fetch(self.s, "/")
        self.assertEqual(r["status"], 200)
        served = r["headers"]["content-security-policy"]
        hashes = script_hashes()
        self.assertGreaterEqual(len(hashes), 1)
        got = directives(served)
        self.assertEqual(got["script-src"], ["'self'"] + hashes)
        configured = policy(self.s.origin)
        want = directives(configured)
        for name in ("default-src", "img-src", "style-src", "connect-src"):
            self.assertEqual(got[name], want[name], name)
        self.assertEqual(got["style-src"], ["'unsafe-inline'", "'self'"])
        # The only host source is the program's own server, never a name
        # another program on this machine could answer.
        self.assertEqual(got["img-src"], ["'self'", "asset:", self.s.origin, "blob:", "data:"])
        self.assertEqual(got["connect-src"], ["'self'", "ipc:", self.s.origin])
        self.assertEqual(served, configured + "; script-src " + " ".join(["'self'"] + hashes))
        # Scripts come without a policy of their own.
        script = self.fetch(self.s, "/assets/" + next(n for n in os.listdir(os.path.join(UI_DIST, "assets"))
                                                     if n.endswith(".js")))
        self.assertEqual(script["status"], 200)
        self.assertEqual(script["headers"]["content-type"], "text/javascript")
        self.assertNotIn("content-security-policy", script["headers"])

    def test_routes_and_missing_files_answer_the_page_document(self):
        for path in ("/", "/settings", "/settings/", "/favicon-32x32.png", "/no/such/file.js"):
            with self.subTest(path=path):
                r = self.fetch(self.s, path)
                self.assertEqual(r["status"], 200)
                self.assertEqual(r["text"], self.index)
                self.assertEqual(r["headers"]["content-type"], "text/html")
                self.assertIn("content-security-policy", r["headers"])

    def test_navigating_to_a_route_shows_the_page(self):
        origin = self.s.execute("return location.origin")
        self.s.navigate(origin + "/settings")
        self.assertEqual(self.s.execute("return location.pathname"), "/settings")
        self.assertEqual(self.s.title(), "Vorlintashmer")

    def test_remote_origins_are_unreachable(self):
        for url in ("http://example.com/", "https://example.com/x.json", "http://127.0.0.1:9/"):
            with self.subTest(url=url):
                r = self.s.execute_async(
                    "try { await fetch(arguments[0]); return 'reached'; } catch (e) { return 'failed: ' + e; }", url)
                self.assertTrue(r["value"].startswith("failed"), r)
        # The policy reports what it refused.
        seen = self.s.execute_async(
            "const seen = new Promise(res => document.addEventListener('securitypolicyviolation',"
            "  e => res(e.violatedDirective), {once: true}));"
            "fetch('http://example.com/').catch(() => {});"
            "return await seen;")
        self.assertEqual(seen["value"], "connect-src")

    def test_the_server_refuses_requests_without_the_run_secret(self):
        # From outside the web view (no cookie) nothing is served.
        import urllib.error
        import urllib.request
        origin = self.s.execute("return location.origin")
        for path in ("/", "/asset/" + "%2Fetc%2Fhostname"):
            with self.subTest(path=path):
                with self.assertRaises(urllib.error.HTTPError) as e:
                    urllib.request.urlopen(origin + path, timeout=10)
                self.assertEqual(e.exception.code, 403)


if __name__ == "__main__":
    main()
