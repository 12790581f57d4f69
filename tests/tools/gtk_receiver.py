# SPDX-License-Identifier: MIT
"""A GTK 3 window that is not ScnFerry's own: a text view that writes all of
its text to a file on every change (some work per key, as editors do).

    gtk_receiver.py OUT [--ready-when-mapped]

Prints READY once the window is active (has the keyboard focus), or with
--ready-when-mapped once it is on screen (a test that gives the focus
itself). Runs under the system's python3, which has GTK's introspection;
GDK_BACKEND picks native Wayland or XWayland."""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    out = sys.argv[1]
    window = Gtk.Window(title="gtk-receiver")
    window.set_default_size(400, 300)
    view = Gtk.TextView()
    window.add(view)
    buffer = view.get_buffer()

    def changed(buf):
        text = buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
        tmp = out + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, out)
    buffer.connect("changed", changed)

    said = []

    def ready():
        if not said:
            said.append(True)
            print("READY", flush=True)

    if "--ready-when-mapped" in sys.argv[2:]:
        window.connect("map-event", lambda *_: ready())
    else:
        window.connect("notify::is-active", lambda win, _param: win.is_active() and ready())
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
