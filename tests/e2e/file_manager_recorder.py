"""A file manager on a private session bus that only records what it is asked
to show.

    file_manager_recorder.py BUS_ADDRESS RECORD_FILE

Prints "ready" once it owns org.freedesktop.FileManager1; each ShowItems call
appends its URIs, one a line, to RECORD_FILE."""

import sys

from gi.repository import Gio, GLib

address, record = sys.argv[1], sys.argv[2]

XML = """<node><interface name='org.freedesktop.FileManager1'>
<method name='ShowItems'><arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/></method>
</interface></node>"""


def on_call(connection, sender, path, interface, method, params, invocation):
    uris, _ = params.unpack()
    with open(record, "a", encoding="utf-8") as f:
        for uri in uris:
            f.write(uri + "\n")
    invocation.return_value(None)


bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.freedesktop.FileManager1", 0)), None, Gio.DBusCallFlags.NONE, -1, None)
print("ready", flush=True)
GLib.timeout_add_seconds(300, lambda: sys.exit(0))
GLib.MainLoop().run()
