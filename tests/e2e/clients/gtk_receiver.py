# SPDX-License-Identifier: MIT
"""A GTK 3 text view that writes its whole text to a file whenever it
changes; prints READY once it is on screen."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

out_path = sys.argv[1]
window = Gtk.Window(title="gtk-receiver")
window.set_default_size(600, 300)
view = Gtk.TextView()
window.add(view)
buffer = view.get_buffer()


def changed(buf):
    text = buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
    with open(out_path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    # Renamed into place: the test never reads half a file.
    import os
    os.replace(out_path + ".tmp", out_path)


buffer.connect("changed", changed)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()


def ready(*_):
    print("READY", flush=True)
    return False


window.connect("map-event", ready)
Gtk.main()
