# SPDX-License-Identifier: MIT
"""org.freedesktop.locale1 with a given keyboard layout, on the bus of
DBUS_SYSTEM_BUS_ADDRESS: plain mutter takes its keymap from there.

    fake_locale1.py LAYOUT [VARIANT]

Prints READY once the name is owned, then serves until killed. Runs under
the system's python3, which has GLib's introspection."""

import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.locale1">
    <property name="Locale" type="as" access="read"/>
    <property name="VConsoleKeymap" type="s" access="read"/>
    <property name="VConsoleKeymapToggle" type="s" access="read"/>
    <property name="X11Layout" type="s" access="read"/>
    <property name="X11Model" type="s" access="read"/>
    <property name="X11Variant" type="s" access="read"/>
    <property name="X11Options" type="s" access="read"/>
  </interface>
</node>
"""


def main():
    layout = sys.argv[1]
    variant = sys.argv[2] if len(sys.argv) > 2 else ""
    values = {"Locale": GLib.Variant("as", ["LANG=C.UTF-8"]),
              "VConsoleKeymap": GLib.Variant("s", ""),
              "VConsoleKeymapToggle": GLib.Variant("s", ""),
              "X11Layout": GLib.Variant("s", layout),
              "X11Model": GLib.Variant("s", "pc105"),
              "X11Variant": GLib.Variant("s", variant),
              "X11Options": GLib.Variant("s", "")}
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    bus.register_object("/org/freedesktop/locale1", node.interfaces[0], None,
                        lambda _bus, _sender, _path, _iface, name: values[name], None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("READY", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.locale1", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lambda *_: loop.quit())
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
