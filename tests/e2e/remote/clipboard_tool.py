# SPDX-License-Identifier: MIT
"""The user's clipboard under headless mutter, through a remote desktop
session of its own (mutter offers no other way to a program without a
window):

    clipboard_tool.py set JSON            owns the clipboard with the types of
                                          JSON's object {type: text}
                                          and serves them until killed; prints
                                          READY once mutter reports it the owner
    clipboard_tool.py get                 prints the clipboard as JSON,
                                          {type: text}, after mutter told
                                          its owner ({} when it is empty)

Run as the session's user on its bus, under the system's python3."""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

SERVICE = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
TIMEOUT_MS = 10000


def read_fd(fd):
    os.set_blocking(fd, True)
    chunks = []
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(fd)
    return b"".join(chunks)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    desktop = bus.get_object(SERVICE, "/org/gnome/Mutter/RemoteDesktop")
    path = desktop.CreateSession(dbus_interface=SERVICE)
    session = dbus.Interface(bus.get_object(SERVICE, path), SESSION)
    loop = GLib.MainLoop()
    owner = {}

    def owner_changed(options):
        types = options.get("mime-types", [])
        # mutter wraps the list in a structure
        if types and isinstance(types[0], (list, tuple, dbus.Array, dbus.Struct)):
            types = types[0]
        owner["types"] = [str(t) for t in types]
        owner["ours"] = bool(options.get("session-is-owner", False))
        if sys.argv[1] == "set" and owner["ours"]:
            print("READY", flush=True)

    bus.add_signal_receiver(owner_changed, "SelectionOwnerChanged", SESSION, path=path)

    if sys.argv[1] == "set":
        content = json.loads(sys.argv[2])

        def transfer(mime_type, serial):
            fd = session.SelectionWrite(serial).take()
            os.write(fd, content.get(str(mime_type), "").encode())
            os.close(fd)
            session.SelectionWriteDone(serial, True)

        bus.add_signal_receiver(transfer, "SelectionTransfer", SESSION, path=path)
        session.EnableClipboard({})
        session.SetSelection({"mime-types": dbus.Array(list(content), signature="s")})
        loop.run()
        return 0

    # Mutter tells the owner, if there is one, before EnableClipboard returns:
    # the signal is queued by then, and dispatched before an idle callback.
    session.EnableClipboard({})
    GLib.idle_add(loop.quit)
    loop.run()
    out = {}
    for mime_type in owner.get("types", []):
        # Mutter refuses a read while it winds up the last one.
        while True:
            try:
                fd = session.SelectionRead(mime_type).take()
                break
            except dbus.DBusException as e:
                if e.get_dbus_name() != "org.freedesktop.DBus.Error.LimitsExceeded":
                    raise
        out[mime_type] = read_fd(fd).decode(errors="replace")
    print(json.dumps(out), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
