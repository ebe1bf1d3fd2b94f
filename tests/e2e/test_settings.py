"""The Settings page in the real window: defaults saved at every change and
kept across a restart, templates, the encoder choice of this machine, the
two-press cache clearing, and the About block."""

import os

from harness import E2ETest, main

OPEN = "[data-scope=select][data-part=content][data-state=open]"
OPEN_ITEMS = f"return [...document.querySelectorAll('{OPEN} [data-part=item-text]')].map(e => e.textContent)"
SELECT_ROOT = ("[...document.querySelectorAll('[data-scope=select][data-part=root]')]"
               ".find(r => r.querySelector('[data-part=label]').textContent === arguments[0])")
SHOWN = f"return {SELECT_ROOT}.querySelector('[data-part=value-text]').textContent"
QUALITY_SWITCH = ("document.querySelector('[data-section=\"Compression Defaults\"] [data-scope=switch][data-part=root]"
                  ":not(:has([aria-label]))')")
MUTE_SWITCH = "document.querySelector('[aria-label=\"Mute Audio by default\"]').closest('[data-part=root]')"
DEFAULTS = "JSON.parse(localStorage.getItem('vorlin_tashmer_defaults') || '{}')"


class Settings(E2ETest):
    def open_select(self, app, label):
        app.press(app.execute(f"return {SELECT_ROOT}.querySelector('[data-part=trigger]')", label))
        app.wait_for(f"return document.querySelector('{OPEN}')")

    def choose(self, app, label, item):
        self.open_select(app, label)
        app.press(app.wait_text(item, exact=True, css=f"{OPEN} [data-part=item]"))
        app.wait_for(f"return !document.querySelector('{OPEN}')")

    def shown(self, app):
        return {
            "Preset": app.execute(SHOWN, "Preset"),
            "Output Format": app.execute(SHOWN, "Output Format"),
            "Encoder": app.execute(SHOWN, "Encoder"),
            "mute": app.execute(f"return {MUTE_SWITCH}.querySelector('input').checked"),
            "custom quality": app.execute(f"return {QUALITY_SWITCH}.querySelector('input').checked"),
            "quality": app.execute("return document.querySelector('[data-scope=slider][data-part=root] input').value"),
        }

    def test_every_change_is_saved_templates_replace_everything_and_survive_a_restart(self):
        with self.app(path="/settings") as app:
            app.wait_text("Compression Defaults", timeout=30)
            self.assertIsNone(app.storage("vorlin_tashmer_defaults"))

            # This machine has no hardware encoder: the two fixed choices only.
            self.open_select(app, "Encoder")
            self.assertEqual(app.execute(OPEN_ITEMS), ["Auto (Recommended)", "CPU (libx264)"])
            app.press(app.wait_text("CPU (libx264)", exact=True, css=f"{OPEN} [data-part=item]"))
            app.wait_for(f"return {DEFAULTS}.preferredEncoder === 'cpu'")

            self.choose(app, "Preset", "Thunderbolt")
            self.choose(app, "Output Format", "MKV")
            # Pressing the chosen entry again keeps it.
            self.choose(app, "Output Format", "MKV")
            app.press(app.execute(f"return {MUTE_SWITCH}.querySelector('[data-part=control]')"))
            app.wait_for(f"return {DEFAULTS}.shouldMuteVideo === true")
            stored = app.storage("vorlin_tashmer_defaults", parse=True)
            self.assertEqual({k: stored[k] for k in ("presetName", "outputFormat", "preferredEncoder", "shouldMuteVideo")},
                             {"presetName": "thunderbolt", "outputFormat": "mkv", "preferredEncoder": "cpu",
                              "shouldMuteVideo": True})
            self.assertEqual(app.execute(SHOWN, "Output Format"), "MKV")
            # The slider stores each step it passes.
            thumb = app.find("[data-scope=slider][data-part=thumb]")
            app.press(thumb)
            thumb.send_keys("\ue014")  # arrow right
            app.wait_for(f"return {DEFAULTS}.quality === 51")

            app.press(app.find("[data-template='Email']"))
            email = {"presetName": "ironclad", "quality": 28, "outputFormat": "mp4", "shouldMuteVideo": False,
                     "preferredEncoder": "auto", "shouldEnableQuality": True, "conflictPolicy": "rename"}
            app.wait_for(f"return {DEFAULTS}.quality === 28")
            self.assertEqual(app.storage("vorlin_tashmer_defaults", parse=True), email)
            expected = {"Preset": "Ironclad", "Output Format": "MP4", "Encoder": "Auto (Recommended)",
                        "mute": False, "custom quality": True, "quality": "28"}
            self.assertEqual(self.shown(app), expected)

            app.restart(path="/settings")
            app.wait_text("Compression Defaults", timeout=30)
            self.assertEqual(self.shown(app), expected)
            self.assertEqual(app.storage("vorlin_tashmer_defaults", parse=True), email)

    def test_clear_cache_arms_on_the_first_press_and_clears_on_the_second(self):
        with self.app(path="/settings") as app:
            app.wait_text("Version 1.0.1 (Enterprise Edition)", timeout=30)
            app.wait_for("const i = document.querySelector('[data-section=About] img'); return i.complete && i.naturalWidth === 512")
            os.makedirs(app.cache_dir, exist_ok=True)
            names = ["a.mp4", "thumb.jpg", "b.png"]
            for name in names:
                with open(os.path.join(app.cache_dir, name), "wb") as f:
                    f.write(b"x" * 1000)
            button = app.find("[data-clear-cache]")
            app.press(button)
            app.wait_for("return document.querySelector('[data-clear-cache]').dataset.armed === 'true'")
            app.wait_text("Confirm", css="[data-clear-cache] *")
            self.assertEqual(sorted(os.listdir(app.cache_dir)), sorted(names))
            app.press(button)
            app.wait_text("All caches were cleared.", timeout=30)
            self.assertEqual(os.listdir(app.cache_dir), [])
            app.wait_for("return !document.querySelector('[data-clear-cache]').dataset.armed")


if __name__ == "__main__":
    # A display of its own: a window hidden behind another test's window
    # pauses its animations, and the page fades in with them.
    main(own_display=True)
