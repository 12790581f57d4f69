# SPDX-License-Identifier: MIT
"""Scans typed by the built ScnFerry into Chromium, a GTK 3 text view and a
terminal, under X11 (Xvfb + openbox) and headless sway, with the US and the
German layout. Every character must arrive exactly, and a page's keydown
`key` must be the character for every one of them."""

import contextlib
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wayland"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench"))

from e2e_session import STEP_TIMEOUT, App, ScannerLine, XSession, wait_until  # noqa: E402
from clients import CHROMIUM, ChromiumClient, GtkClient, TerminalClient, expected_keys  # noqa: E402
import payloads  # noqa: E402

ASCII_SYMBOLS = "".join(chr(c) for c in range(0x21, 0x7F) if not chr(c).isalnum())
SCANS = [
    ("EAN-13", "4006381333931\r"),
    ("ASCII symbols", ASCII_SYMBOLS + "\r"),
    ("European", "Größe Äpfel Übermaß 5€ naïve Ωmega\r"),
    ("CJK", "東京都港区 漢字テスト\r"),
    # As many distinct characters as the international payload, more than a
    # keymap has empty keycodes: the rest go on keys the layout lends, which
    # a browser may read as Copy, Back or Reload.
    ("CJK, 64 distinct", "日本語学校電車駅前時間週末天気雨雪風海山川森林花鳥魚犬猫馬牛羊米茶酒肉食飲話読書聞見行来出入上下左右中外内北南西春夏秋冬朝昼夜星\r"),
    ("licence 600", payloads.driver_licence(600)),
]
# The language a user of the layout runs ScnFerry in.
LOCALE = {"us": "C.UTF-8", "de": "de_DE.UTF-8"}

HAVE_X = all(shutil.which(t) for t in ("Xvfb", "openbox", "xdotool", "setxkbmap", "xterm"))
HAVE_SWAY = all(shutil.which(t) for t in ("sway", "swaymsg", "Xwayland", "foot"))
_markers = itertools.count(1)


class _ClientsCase(unittest.TestCase):
    layout = None

    def check_clients(self):
        for client in self.clients:
            for name, scan in SCANS:
                with self.subTest(client=client.name, scan=name):
                    self.check_scan(client, scan)
        # The browser as a user would see it, with everything it was typed.
        from e2e_session import Config
        if Config.artifacts:
            os.makedirs(Config.artifacts, exist_ok=True)
            self.focus(self.clients[0])
            self.screenshot(os.path.join(Config.artifacts, f"clients-{type(self).__name__}.png"))

    def check_scan(self, client, scan):
        self.assertIsNone(self.app.proc.poll(), f"ScnFerry ended: {self.app.stderr.lines()!r}")
        self.focus(client)
        before = len(client.text())
        keys_before = len(client.keys()) if hasattr(client, "keys") else 0
        marker = f"END{next(_markers)}\r"
        self.line.write_block(scan.encode())
        self.line.write_block(marker.encode())
        want = client.expected(scan + marker)
        try:
            wait_until(lambda: client.text().endswith(client.expected(marker)), STEP_TIMEOUT * 3,
                       f"the marker in {client.name}")
        except TimeoutError:
            pass  # compared below, with what did arrive
        if os.environ.get("CLIENTS_DEBUG"):
            print(client.name, repr(client.text()[before:][:80]), client.keys()[keys_before:][:12] if hasattr(client, "keys") else "", file=sys.stderr)
        self.assertEqual(client.text()[before:], want)
        if hasattr(client, "keys"):
            got = client.keys()[keys_before:]
            wanted = expected_keys(scan + marker)
            self.assertEqual(got, wanted)


class _X11Case(_ClientsCase):
    def screenshot(self, path):
        self.session.screenshot(path)

    @classmethod
    def setUpClass(cls):
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        cls.session = XSession(stack)
        cls.session.run(["setxkbmap", "-layout", cls.layout])
        out_dir = stack.enter_context(tempfile.TemporaryDirectory())
        cls.line = ScannerLine(stack)
        cls.app = App(stack, [f"{cls.line.path},9600,N,8,1"], cls.session)
        cls.app.wait_main_window()
        cls.clients = [ChromiumClient(stack, cls.session, "x11"),
                       GtkClient(stack, cls.session, out_dir, "x11"),
                       TerminalClient(stack, cls.session, out_dir, ["xterm", "-u8", "-e"], "xterm")]

    def focus(self, client):
        session = self.session
        name = {"chromium": "scan-page", "gtk": "gtk-receiver"}.get(client.name)
        window = wait_until(lambda: (session.windows(name=name) if name
                                     else session.windows(pid=client.proc.pid) or [None])[0],
                            STEP_TIMEOUT, f"the {client.name} window")

        def focused():
            if session.focused_window() == window:
                return True
            session.activate(window, sync=False)
            return False
        wait_until(focused, STEP_TIMEOUT, f"the focus on {client.name}", interval=0.1)


@unittest.skipUnless((HAVE_X and CHROMIUM) or "CI" in os.environ, "Xvfb, xterm or Chromium missing")
class X11UsTest(_X11Case):
    layout = "us"

    def test_every_scan_exact_in_every_client(self):
        self.check_clients()


@unittest.skipUnless((HAVE_X and CHROMIUM) or "CI" in os.environ, "Xvfb, xterm or Chromium missing")
class X11GermanTest(_X11Case):
    layout = "de"

    def test_every_scan_exact_in_every_client(self):
        self.check_clients()


class _SwayCase(_ClientsCase):
    def screenshot(self, path):
        # grim runs as the session user, into that user's home.
        own = os.path.join(self.session.home, os.path.basename(path))
        self.session.run(["grim", own])
        shutil.move(own, path)

    @classmethod
    def setUpClass(cls):
        from e2e_session import Config
        from sway_e2e import SwayApp, SwaySession, chown_line
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        sway = cls.session = SwaySession(stack)
        # The user's own layout: what ScnFerry must not depend on.
        sway.swaymsg("input", "type:keyboard", "xkb_layout", cls.layout)
        cls.line = ScannerLine(stack)
        chown_line(sway, cls.line)
        cls.app = SwayApp.__new__(SwayApp)
        cls.app._adopt(stack, sway, sway.popen(
            ["env", f"LANG={LOCALE[cls.layout]}", Config.app, f"{cls.line.path},9600,N,8,1"], None,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        cls.app.wait_started(cls.line.path)
        out_dir = os.path.join(sway.home, "clients")
        os.makedirs(out_dir, exist_ok=True)
        os.chown(out_dir, sway.uid, sway.gid)
        cls.clients = [ChromiumClient(stack, sway, "wayland"),
                       GtkClient(stack, sway, out_dir, "wayland"),
                       TerminalClient(stack, sway, out_dir, ["foot"], "foot")]

    def focus(self, client):
        sway = self.session
        name = {"chromium": "scan-page", "gtk": "gtk-receiver"}.get(client.name)

        def view():
            for v in sway.views():
                if (name and name in (v.get("name") or "")) or (not name and v["pid"] == client.proc.pid):
                    return v["id"]
            return None
        sway.focus(wait_until(view, STEP_TIMEOUT, f"the {client.name} window"))


@unittest.skipUnless((HAVE_SWAY and CHROMIUM) or "CI" in os.environ, "sway, foot or Chromium missing")
class SwayUsTest(_SwayCase):
    layout = "us"

    def test_every_scan_exact_in_every_client(self):
        self.check_clients()


@unittest.skipUnless((HAVE_SWAY and CHROMIUM) or "CI" in os.environ, "sway, foot or Chromium missing")
class SwayGermanTest(_SwayCase):
    layout = "de"

    def test_every_scan_exact_in_every_client(self):
        self.check_clients()


if __name__ == "__main__":
    unittest.main()
