"""Helpers the page tests share: choosing in a select, reading batch rows,
moving between pages the way a user does, and screenshots in both themes at
both window sizes."""

import math
import os

from harness import SIZES, until
from screenshots import settle

# A real photograph that Debian ships (python-matplotlib-data).
PHOTO = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"

_CHOOSE = """
const [label, item] = arguments;
const norm = s => s.replace(/\\s+/g, ' ').trim();
const lab = [...document.querySelectorAll('[data-scope=select][data-part=label]')].find(l => norm(l.textContent) === label);
if (!lab) return 'no select labelled ' + label;
lab.closest('[data-scope=select][data-part=root]').querySelector('[data-part=trigger]').click();
return null;
"""

_PICK_ITEM = """
const [item] = arguments;
const norm = s => s.replace(/\\s+/g, ' ').trim();
const found = [...document.querySelectorAll('[data-scope=select][data-part=item]')]
  .find(e => e.getBoundingClientRect().height > 0 && norm(e.textContent) === item);
if (!found) return false;
found.click();
return true;
"""


def choose(app, label, item):
    """Opens the select labelled `label` and picks the entry `item`."""
    err = app.execute(_CHOOSE, label)
    if err:
        raise AssertionError(err)
    _wait_pick(app, item)
    app.wait_for("return ![...document.querySelectorAll('[data-scope=select][data-part=content]')]"
                 ".some(e => e.getBoundingClientRect().height > 0)", 30, 0.05)


def _wait_pick(app, item, timeout=30):
    until(lambda: app.execute("return (function(){" + _PICK_ITEM + "}).apply(null, arguments)", item),
          timeout, f"no entry {item!r} in the open select")


def chosen(app, label):
    """The text the select labelled `label` shows."""
    return app.execute(
        "const norm = s => s.replace(/\\s+/g, ' ').trim();"
        "const lab = [...document.querySelectorAll('[data-scope=select][data-part=label]')]"
        "  .find(l => norm(l.textContent) === arguments[0]);"
        "return norm(lab.closest('[data-part=root]').querySelector('[data-part=value-text]').textContent);", label)


def rows(app):
    """[(name, status), ...] of the batch list's rows in the document (a long
    list has only those in view and a few around them there)."""
    return [tuple(r) for r in app.execute(
        "return [...document.querySelectorAll('[data-path]')].map(r => "
        "[r.getAttribute('data-path').split('/').pop(), r.getAttribute('data-status')]);")]


def statuses(app):
    return [s for _, s in rows(app)]


def wait_statuses(app, want, timeout=120):
    until(lambda: statuses(app) == list(want), timeout, lambda: f"rows stayed {statuses(app)}, not {list(want)}", 0.1)


def button(app, text):
    """The shown button whose text is exactly `text`, or None."""
    return app.execute(
        "const norm = s => s.replace(/\\s+/g, ' ').trim();"
        "return [...document.querySelectorAll('button')].find(b => norm(b.innerText) === arguments[0]"
        "  && b.getBoundingClientRect().height > 0) || null;", text)


def is_enabled(app, text):
    b = button(app, text)
    if b is None:
        raise AssertionError(f"no button {text!r}")
    return b.is_enabled()


def press(app, text):
    """Clicks the button `text` once it is there and enabled."""
    def enabled():
        b = button(app, text)
        return b if b is not None and b.is_enabled() else None
    return app.click(until(enabled, 60, f"no enabled button {text!r}"))


_START_THEN_PAUSE = """
const norm = s => s.replace(/\\s+/g, ' ').trim();
const find = t => [...document.querySelectorAll('button')].find(b => norm(b.innerText) === t);
// Pressed from a watcher of the document, which runs as soon as the row
// shows "processing" and before any further task: the answer of the first
// item's command cannot come in between, however busy the machine.
await new Promise(resolve => {
  const look = () => {
    if (!document.querySelector('[data-status=processing]') || !find('Pause')) return false;
    find('Pause').click();
    watcher.disconnect();
    resolve();
    return true;
  };
  const watcher = new MutationObserver(look);
  watcher.observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['data-status']});
  find('Start Batch').click();
  look();
});
"""


def scan_folder(app, folder, count, kind):
    """Chooses `folder` as the dialog's answer through the page's folder
    button and waits until its `count` files of `kind` ("image", "video")
    are listed; later notices are new ones again."""
    app.answer_dialog(folder)
    press(app, "Change Folder" if button(app, "Change Folder") else "Select Folder")
    wait_notice(app, f"Found {count} {kind}(s)")
    # The list holds them all, though only the rows in view are in the document.
    app.wait_for("const l = document.querySelector('[data-rows]');"
                 "return !!l && l.getAttribute('data-rows') === String(arguments[0]) &&"
                 " document.querySelectorAll('[data-path]').length > 0", 60, 0.05, count)
    dismiss_notices(app)


def start_then_pause(app):
    """Starts the run and presses Pause as soon as its first item is running."""
    app.execute_async(_START_THEN_PAUSE)
    app.wait_text("Resume", timeout=60, exact=True, css="button")


def row_control(app, name, title):
    """The control `title` ("Skip", "Retry", "Remove") of the row of `name`."""
    return app.execute(
        "const r = [...document.querySelectorAll('[data-path]')].find(r => r.getAttribute('data-path').endsWith('/' + arguments[0]));"
        "if (!r) return null;"
        "return [...r.querySelectorAll('button')].find(b => (b.title || b.innerText.trim()) === arguments[1]) || null;",
        name, title)


def go(app, link):
    """Follows the sidebar link `link`, as a click does (the page is not loaded again)."""
    app.click(app.wait_text(link, timeout=60, exact=True, css="aside a, nav a"))
    # The new page slides in: clicks wait until it stands still.
    settle(app)


_WATCH_NOTICES = """
if (window.__notices) return;
window.__notices = [];
window.__noticeMark = 0;
const look = () => {
  for (const t of document.querySelectorAll('[data-sonner-toast]')) {
    const text = (t.textContent || '').trim();
    if (text && !t.__seen) { t.__seen = true; window.__notices.push(text); }
  }
};
new MutationObserver(look).observe(document.documentElement, {subtree: true, childList: true, characterData: true});
look();
"""


def watch_notices(app):
    """Records every notice the page raises from now on (until it is loaded again)."""
    app.execute(_WATCH_NOTICES)


def wait_notice(app, text, timeout=30):
    """A notice containing `text`, raised after the last dismiss_notices()."""
    def new_notices():
        got = app.execute("return window.__notices ? window.__notices.slice(window.__noticeMark) : null")
        if got is None:
            raise AssertionError("notices are not watched: call shown() first")
        return got

    until(lambda: any(text in n for n in new_notices()), timeout,
          lambda: f"no new notice {text!r}; new notices: {new_notices()}; rows: {rows(app)}")


def dismiss_notices(app):
    """wait_notice looks only at notices raised after this."""
    app.execute("window.__noticeMark = window.__notices.length;")


def dismiss_tooltips(app):
    """Moves the pointer off the theme toggle, so its tooltip is not in the picture."""
    from selenium.webdriver.common.action_chains import ActionChains
    # A page without a title of its own (a workspace): the header's middle.
    rest = (app.find_all("h1") or app.find_all("header"))[0]
    ActionChains(app.driver).move_to_element_with_offset(rest, 0, 0).perform()


def theme(app):
    return "dark" if app.execute("return document.documentElement.classList.contains('dark')") else "light"


def toggle_theme(app):
    before = theme(app)
    app.click("button[aria-label='Toggle theme']")
    app.wait_for("return document.documentElement.classList.contains('dark') === arguments[0]", 10, 0.05,
                 before == "light")


def shots(app, name):
    """Screenshots of the page as it stands, light and dark, at both sizes;
    the window and theme are left as they were."""
    start_theme = theme(app)
    paths = []
    for t in ("light", "dark"):
        if theme(app) != t:
            toggle_theme(app)
            dismiss_tooltips(app)
        for w, h in SIZES.values():
            app.set_size(w, h)
            settle(app)
            paths.append(app.screenshot(f"{name}-{t}-{w}x{h}"))
    if theme(app) != start_theme:
        toggle_theme(app)
    app.set_size(*SIZES["wide"])
    return paths


def shown(app, page):
    """Waits until the page `page` (its data-page name) is shown and settled,
    the splash gone."""
    app.wait_css(f"[data-page={page}]", timeout=60)
    watch_notices(app)
    settle(app)


def files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def format_size(n):
    """The page's size text: steps of 1000, three significant digits."""
    if not n:
        return ""
    units = ["B", "kB", "MB", "GB", "TB"]
    i = min(int(math.log10(n) / 3), len(units) - 1)
    v = float(f"{n / 1000 ** i:.3g}")
    return f"{v:g} {units[i]}"
