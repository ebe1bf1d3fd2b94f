"""The installed program, started from its desktop entry (the one path a
user's menu takes): the Exec line as a launcher runs it shows the dashboard
and runs ffmpeg through the installed link, and a launch of the entry itself
(gio launch, as a menu does) opens a window of the class the entry names,
with the installed icon's pixels. Run by tests/packaging/deb_check.sh once
the package is installed:
    python3 tests/packaging/installed_program.py /usr/share/applications/com.vorlintashmer.app.desktop
"""

import configparser
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

DESKTOP = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VORLIN_INSTALLED_DESKTOP", "")
os.environ["VORLIN_INSTALLED_DESKTOP"] = DESKTOP
sys.argv[1:] = []


def desktop_entry(path):
    parser = configparser.RawConfigParser(delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


ENTRY = desktop_entry(DESKTOP)
# The Exec line as a launcher reads it: field codes (%f, %U, ...) stand for
# files, and none is given.
EXEC = [w for w in shlex.split(ENTRY["Exec"]) if not (len(w) == 2 and w[0] == "%")]
PROGRAM = shutil.which(EXEC[0])
if PROGRAM:
    os.environ["VORLIN_BINARY"] = PROGRAM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import E2ETest, PrivateBus, main, make_mp4, until  # noqa: E402
from test_window_icon import icon_cardinals, prop  # noqa: E402


class InstalledProgram(E2ETest):
    def test_the_exec_line_starts_the_installed_program_on_the_dashboard(self):
        self.assertIsNotNone(PROGRAM, f"{EXEC[0]} is not on PATH")
        self.assertEqual(os.path.realpath(PROGRAM), "/usr/libexec/vorlintashmer/vorlintashmer")
        clip = make_mp4(os.path.join(self.scratch, "clip.mp4"), seconds=1)
        with self.app(binary=PROGRAM, args=EXEC[1:]) as app:
            app.wait_text("Welcome back, User", timeout=30)
            self.assertEqual(app.title(), "Vorlintashmer")
            # Its ffmpeg is Debian's, through the link installed beside it.
            info = app.invoke("get_video_info", {"videoPath": clip})
            self.assertNotIn("error", info, info)
            self.assertEqual(info["value"]["dimensions"], [320, 240])

    def test_launching_the_entry_opens_its_window_with_its_icon(self):
        root = tempfile.mkdtemp(prefix="vorlin-launch-")
        self.addCleanup(shutil.rmtree, root, True)
        bus = PrivateBus()
        self.addCleanup(bus.close)
        env = dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "data"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_CACHE_HOME=os.path.join(root, "cache"),
                   DBUS_SESSION_BUS_ADDRESS=bus.address)
        env.pop("WEBKIT_INSPECTOR_SERVER", None)
        subprocess.run(["gio", "launch", DESKTOP], env=env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def window():
            run = subprocess.run(["xdotool", "search", "--classname", f"^{ENTRY['StartupWMClass']}$"],
                                 capture_output=True, text=True)
            return [w for w in run.stdout.split() if prop(w, "WM_NAME", "8s") == '"Vorlintashmer"']

        win = until(window, 60, "no window of the entry's class came up")[0]
        pid = int(prop(win, "_NET_WM_PID", "32c"))
        self.addCleanup(self.end, pid)
        self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), "/usr/libexec/vorlintashmer/vorlintashmer")
        icon = f"/usr/share/icons/hicolor/32x32/apps/{ENTRY['Icon']}.png"
        got = [int(v) for v in prop(win, "_NET_WM_ICON", "32c").split(",")]
        self.assertEqual(got, icon_cardinals(icon))

    @staticmethod
    def end(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        def ended():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "Z"
            except OSError:
                return True

        until(ended, 30, f"the launched program {pid} did not end on SIGTERM")


if __name__ == "__main__":
    main()
