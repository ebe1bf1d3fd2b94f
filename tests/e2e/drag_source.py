"""A window that offers files for dragging, as a file manager would.

    drag_source.py X Y PATH...

Prints "ready" once it is shown at (X, Y); ends when the drag is over."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

x, y, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
uris = [Gio.File.new_for_path(p).get_uri() for p in paths]

window = Gtk.Window(type=Gtk.WindowType.POPUP)
window.move(x, y)
window.set_default_size(200, 200)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris(uris))
box.connect("drag-end", lambda *a: GLib.timeout_add(200, Gtk.main_quit))
window.connect("map-event", lambda *a: print("ready", flush=True))
GLib.timeout_add_seconds(60, Gtk.main_quit)
window.show_all()
Gtk.main()
