# SPDX-License-Identifier: MIT
"""Every character exact under the layouts users type with, on GNOME's and
KDE's compositors: ScnFerry chooses key and modifiers from the seat's
keymap. One compositor per layout; under mutter a native and an XWayland
window each of ours (Qt) and of GTK, one after the other (a new window takes
the focus)."""

import contextlib
import json
import os
import unittest

from desktop_session import IN_CI, DesktopReceiver, have, skip_reason, start_with_app
from e2e_session import STEP_TIMEOUT, send_with_marker, typed_as, wait_until

ASCII = "".join(chr(c) for c in range(0x20, 0x7f))
# The ASCII characters each layout has only as dead keys: never typed as a
# dead key (it would combine with the next character), so pasted.
DEAD_ONLY = {"us": "", "gb": "", "de": "^`", "fr": "", "ch": "^`~"}
NAMES = {"us": "English (US)", "gb": "English (UK)", "de": "German", "fr": "French",
         "ch": "German (Switzerland)"}
EMAIL = "first.last+scan_01@example-mail.co.uk"
GS1 = "0109501101020917\x1d10ABC-123"
CLIPBOARD_GET = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "clipboard_tool.py"), "get"]


def ascii_for(layout):
    return "".join(c for c in ASCII if c not in DEAD_ONLY[layout])


class _LayoutCase(unittest.TestCase):
    kind = None
    layout = None
    # (toolkit, platform) in the order they take the focus
    receivers = ()

    @classmethod
    def setUpClass(cls):
        if cls.kind is None:
            raise unittest.SkipTest("a base class")
        if not have(cls.kind):
            assert not IN_CI, f"{cls.kind} is missing in CI"
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        cls.stack = stack
        cls.desktop, cls.line, cls.app = start_with_app(stack, cls.kind, cls.layout)

    def send(self, receiver, scan):
        self.assertIsNone(self.app.proc.poll(), f"ScnFerry ended: {self.app.stderr.lines()!r}")
        try:
            return send_with_marker(self.line, receiver, scan.encode())
        except AssertionError as e:
            raise AssertionError(f"{e}; ScnFerry said {self.app.stderr.lines()[-4:]!r}") from None

    def test_every_character_exact(self):
        # the layout the desktop was started with, as ScnFerry read it
        self.assertIn(f'layout "{NAMES[self.layout]}"', "\n".join(self.app.stderr.lines()))
        for toolkit, platform in self.receivers:
            receiver = DesktopReceiver(self.stack, self.desktop, platform, toolkit)
            scans = [ascii_for(self.layout) + "\r", EMAIL + "\r\n"]
            if toolkit == "qt":
                # GTK's text view takes Ctrl+] as no character at all
                scans.append(GS1 + "\r")
            for scan in scans:
                with self.subTest(receiver=f"{toolkit}-{platform}", scan=scan[:12]):
                    got, marker = self.send(receiver, scan)
                    self.assertEqual(got, typed_as(scan + marker))
            dead = DEAD_ONLY[self.layout]
            if dead:
                with self.subTest(receiver=f"{toolkit}-{platform}", scan="dead keys pasted"):
                    got, marker = self.send(receiver, f"A{dead}Z\r")
                    self.assertEqual(got, typed_as(f"A{dead}Z\r" + marker))
                    # the clipboard held no text, and soon holds none again
                    wait_until(lambda: "text/plain;charset=utf-8" not in self.clipboard_types(),
                               STEP_TIMEOUT, "the clipboard without text again")

    def clipboard_types(self):
        if self.kind.startswith("kwin"):
            return self.desktop.run(["wl-paste", "--list-types"], check=False).stdout.split()
        return list(json.loads(self.desktop.run(CLIPBOARD_GET).stdout))


RECEIVERS = (("qt", "wayland"), ("gtk", "wayland"), ("qt", "xcb"), ("gtk", "xcb"))

for _layout in DEAD_ONLY:
    for _kind, _prefix in (("mutter-x11", "Mutter"), ("kwin-x11", "KWin")):
        _name = f"{_prefix}{_layout.capitalize()}Test"
        globals()[_name] = unittest.skipIf(skip_reason(_kind), skip_reason(_kind))(
            type(_name, (_LayoutCase,), {"kind": _kind, "layout": _layout,
                                         "receivers": RECEIVERS}))

# The portal, where ScnFerry is not installed for fake input: AltGr and
# pasting through it too.
KWinPortalDeTest = unittest.skipIf(skip_reason("kwin-portal"), skip_reason("kwin-portal"))(
    type("KWinPortalDeTest", (_LayoutCase,), {"kind": "kwin-portal", "layout": "de",
                                              "receivers": RECEIVERS[:2]}))


@unittest.skipIf(skip_reason("kwin"), skip_reason("kwin"))
class KWinSwitchedLayoutTest(unittest.TestCase):
    """KWin says on D-Bus which layout is active; a switch is followed at
    the next scan (the seat tells ScnFerry's own connection nothing)."""

    def set_layout(self, index):
        out = self.desktop.run(["gdbus", "call", "--address", self.desktop.bus, "-d",
                                "org.kde.keyboard", "-o", "/Layouts", "-m",
                                "org.kde.KeyboardLayouts.setLayout", str(index)])
        self.assertIn("true", out.stdout)

    def send(self, scan, marker):
        before = len(self.receiver.text())
        self.line.write_block(scan.encode())
        self.line.write_block(marker.encode())
        return self.receiver.wait_text_ending(typed_as(marker))[before:]

    def test_the_active_layout_is_typed_with(self):
        with contextlib.ExitStack() as stack:
            self.desktop, self.line, app = start_with_app(stack, "kwin", "us,ru")
            self.assertIn("following the desktop's layout switches", "\n".join(app.stderr.lines()))
            self.receiver = DesktopReceiver(stack, self.desktop, "wayland", "gtk")
            self.set_layout(1)
            russian = "\u0421\u044a\u0435\u0448\u044c \u0435\u0449\u0451 \u044d\u0442\u0438\u0445, " \
                      "\u0431\u0443\u043b\u043e\u043a. 42\r"
            marker = "\u043a\u043e\u043d\u0435\u0446{}\r"
            self.assertEqual(self.send(russian, marker.format(1)),
                             typed_as(russian + marker.format(1)))
            # Latin letters are not on the Russian layout: pasted
            self.assertEqual(self.send("abc@\r", marker.format(2)),
                             typed_as("abc@\r" + marker.format(2)))
            self.set_layout(0)
            got, end = send_with_marker(self.line, self.receiver, (EMAIL + "\r").encode())
            self.assertEqual(got, typed_as(EMAIL + "\r" + end))


if __name__ == "__main__":
    unittest.main()
