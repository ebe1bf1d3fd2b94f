"""The page's own process dying (a renderer fault, the system out of memory)
does not leave the window blank: the program loads the page again.

WebKitWebDriver ends its session with the page's process, so what comes back
is read off the screen: the page is first turned upside down in colour, and
after the kill the screen must show it as it was before that, drawn by a new
page process."""

import os
import signal
import subprocess

from harness import E2ETest, _children, main, until


def page_processes(app):
    return [p for p in _children(app.window_owner) if _comm(p) == "WebKitWebProces"]


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def screen(path):
    subprocess.run(["import", "-window", "root", path], check=True, capture_output=True)
    return path


def steady_screen(path, timeout=30):
    """The screen once two shots in a row are alike: the page stands still."""
    previous = path + ".previous.png"
    screen(previous)

    def still():
        screen(path)
        if differs(previous, path) < 0.001:
            return True
        os.replace(path, previous)
        return False
    until(still, timeout, "the screen did not stand still")
    return path


def differs(a, b):
    """The share of pixels that differ between two screenshots."""
    run = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", a, b, "null:"], capture_output=True, text=True)
    size = subprocess.run(["identify", "-format", "%w %h", a], capture_output=True, text=True, check=True).stdout
    w, h = (int(v) for v in size.split())
    return float(run.stderr.split()[0]) / (w * h)


class PageProcess(E2ETest):
    def test_a_killed_page_process_comes_back_with_the_page(self):
        with self.app(path="/settings") as app:
            app.wait_text("Settings", exact=True, css="main h1", timeout=30)
            page = steady_screen(os.path.join(self.scratch, "page.png"))
            app.execute("document.documentElement.style.filter = 'invert(1)'")
            inverted = os.path.join(self.scratch, "inverted.png")
            until(lambda: differs(page, screen(inverted)) > 0.3, 30, "the page did not turn")
            (first,) = page_processes(app)
            os.kill(first, signal.SIGKILL)

            now = os.path.join(self.scratch, "now.png")

            def back():
                fresh = [p for p in page_processes(app) if p != first]
                return fresh and differs(page, screen(now)) < 0.01
            until(back, 60, lambda: f"the page did not come back (page processes {page_processes(app)}, "
                                    f"{differs(page, now):.1%} of the screen differs)")


if __name__ == "__main__":
    main()
