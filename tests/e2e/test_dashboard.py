"""The dashboard in the real window: the statistics from local storage, the
empty state, and a job completing while it is shown."""

import time

from harness import SIZES, E2ETest, main
from screenshots import settle

NOW = int(time.time() * 1000)


def activity(id, name, original, compressed=None, status="processing"):
    saved = max(0, original - compressed) if compressed is not None else 0
    return {"id": id, "fileName": name, "originalSize": original, "compressedSize": compressed,
            "status": status, "timestamp": NOW, "savedBytes": saved}


CARD_VALUE = "return document.querySelector(`[data-stat-card='${arguments[0]}'] [data-stat-value]`).textContent"
ROWS = ("return [...document.querySelectorAll('[data-activity-row]')].map(r =>"
        " [r.dataset.activityRow, r.querySelector('[data-activity-detail]').textContent, r.innerText.trim().split('\\n').pop()])")


class Dashboard(E2ETest):
    def test_statistics_stored_before_the_load_are_shown(self):
        stats = {"totalSavedBytes": 1_234_567, "filesProcessed": 2, "recentActivities": [
            activity("v9", "running.mp4", 5_000_000),
            activity("batch-0", "interview.mov", 734_003_200, 201_326_592, "completed"),
            activity("batch-1", "unread size.mkv", 0, 45_000_000, "completed"),
        ]}
        with self.app(storage={"vorlin_tashmer_stats": stats}) as app:
            app.wait_text("Welcome back, User", timeout=30)
            self.assertEqual(app.execute(CARD_VALUE, "Total Space Saved"), "1.23 MB")
            self.assertEqual(app.execute(CARD_VALUE, "Files Processed"), "2")
            self.assertEqual(app.execute(CARD_VALUE, "Recent Activity"), "3")
            rows = app.execute(ROWS)
            self.assertEqual([r[0] for r in rows], ["v9", "batch-0", "batch-1"])
            self.assertRegex(rows[0][1], r" • Processing\.\.\.$")
            self.assertRegex(rows[1][1], r" • 734 MB -> 201 MB$")
            # A size the scan could not read shows nothing before the arrow.
            self.assertRegex(rows[2][1], r" •  -> 45 MB$")
            self.assertEqual([r[2] for r in rows], ["Processing", "Completed", "Completed"])
            self.assertIn("running.mp4", app.execute("return document.body.innerText"))
            self.assertIsNone(app.find_text("No Recent Activity"))

            # On the smallest window every card's title keeps to one line and
            # the three figures stand level.
            app.set_size(*SIZES["minimum"])
            settle(app)
            cards = app.execute(
                "return [...document.querySelectorAll('[data-stat-card]')].map(c => {"
                " const t = c.querySelector('p'); const v = c.querySelector('[data-stat-value]');"
                " return [t.getBoundingClientRect().height, parseFloat(getComputedStyle(t).lineHeight),"
                " t.scrollWidth - t.clientWidth, Math.round(v.getBoundingClientRect().top)]; })")
            for height, line, cut, _ in cards:
                self.assertLess(height, 1.5 * line, cards)
                self.assertLessEqual(cut, 0, cards)
            self.assertEqual(len({top for *_, top in cards}), 1, cards)

    def test_a_row_shows_its_time_with_seconds_as_the_locale_writes_it(self):
        # 17:36:03 UTC on the first day of 2026, in a window whose clock is UTC
        # and whose locale (the machine has no other installed) is American English.
        at = 1_767_288_963_000
        stats = {"totalSavedBytes": 0, "filesProcessed": 0,
                 "recentActivities": [dict(activity("v1", "clip.mp4", 5_000_000), timestamp=at)]}
        with self.app(storage={"vorlin_tashmer_stats": stats}, env={"TZ": "UTC"}) as app:
            app.wait_text("clip.mp4", timeout=30)
            detail = app.execute(ROWS)[0][1]
            # The locale puts a narrow no-break space before the day half.
            self.assertEqual(detail.replace("\u202f", " ").replace("\xa0", " "), "5:36:03 PM • Processing...")

    def test_zero_statistics_show_the_empty_state_and_quick_actions_lead_on(self):
        with self.app() as app:
            app.wait_text("No Recent Activity", timeout=30)
            app.wait_text("Your compression history and active jobs will appear here.")
            self.assertEqual(app.execute(CARD_VALUE, "Total Space Saved"), "")
            self.assertEqual(app.execute(CARD_VALUE, "Files Processed"), "0")
            self.assertEqual(app.execute(CARD_VALUE, "Recent Activity"), "0")
            app.press("[data-quick-action='/settings']")
            app.wait_text("Manage your application preferences")
            self.assertEqual(app.execute("return location.pathname"), "/settings")

    def test_a_job_completing_while_shown_moves_the_counters_and_its_row(self):
        stats = {"totalSavedBytes": 0, "filesProcessed": 0, "recentActivities": [activity("v1", "clip.mp4", 3_000_000)]}
        with self.app(storage={"vorlin_tashmer_stats": stats}) as app:
            app.wait_text("clip.mp4", timeout=30)
            self.assertEqual(app.execute(ROWS)[0][2], "Processing")
            app.execute("window.vorlinPage.stats.completeActivity('v1', 3000000, 1000000)")
            app.wait_for(CARD_VALUE.replace("return ", "return ") + " === '2 MB'", 5, 0.05, "Total Space Saved")
            self.assertEqual(app.execute(CARD_VALUE, "Files Processed"), "1")
            row = app.execute(ROWS)[0]
            self.assertEqual(row[2], "Completed")
            self.assertRegex(row[1], r" • 3 MB -> 1 MB$")
            stored = app.storage("vorlin_tashmer_stats", parse=True)
            self.assertEqual((stored["totalSavedBytes"], stored["filesProcessed"]), (2_000_000, 1))
            # A new start begins as a processing row at the top, live too.
            app.execute("window.vorlinPage.stats.addActivity({id: 'v2', fileName: 'next.mov', originalSize: 10,"
                        " compressedSize: null, status: 'processing', timestamp: Date.now(), savedBytes: 0})")
            app.wait_for("return document.querySelector('[data-activity-row]').dataset.activityRow === 'v2'")
            self.assertEqual(app.execute(CARD_VALUE, "Recent Activity"), "2")


if __name__ == "__main__":
    # A display of its own: a window hidden behind another test's window
    # pauses its animations, and the page fades in with them.
    main(own_display=True)
