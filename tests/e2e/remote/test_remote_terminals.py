# SPDX-License-Identifier: MIT
"""Terminals read keys their own way: foot (native Wayland, xkbcommon; under
mutter) and xterm (under XWayland, Xlib), each running `cat` in raw mode so that every
byte a key makes is kept. Under GNOME's and KDE's compositors, German
layout: a third of ASCII needs Shift or AltGr there, and GS is Ctrl+AltGr+9."""

import contextlib
import itertools
import os
import re
import shutil
import subprocess
import unittest

from desktop_session import IN_CI, have, skip_reason, start_with_app
from e2e_session import START_TIMEOUT, STEP_TIMEOUT, typed_as, wait_until

ASCII = "".join(c for c in map(chr, range(0x20, 0x7f)) if c not in "^`")  # dead keys there
SCANS = [ASCII + "\r", "first.last+scan_01@example-mail.co.uk\r",
         "0109501101020917\x1d10ABC-123\r"]
_markers = itertools.count(1)


def raw(text):
    """What cat in a raw-mode terminal records for text typed by ScnFerry:
    Return is CR, Ctrl+x the control byte itself."""
    return re.sub(r"<C-(.)>", lambda m: chr(ord(m.group(1).upper()) & 0x1F),
                  typed_as(text).replace("\n", "\r"))


class Terminal:
    def __init__(self, stack, desktop, argv_prefix, name):
        self.name = name
        self.out_path = os.path.join(desktop.home, f"{name}.txt")
        ready = os.path.join(desktop.home, f"{name}.ready")
        script = f"stty raw -echo && : > '{ready}' && exec cat > '{self.out_path}'"
        self.proc = desktop.popen([*argv_prefix, "sh", "-c", script],
                                  env=desktop.env(LANG="C.UTF-8", LC_ALL="C.UTF-8"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, START_TIMEOUT,
                   f"{name} to start")
        if self.proc.poll() is not None:
            raise RuntimeError(f"{name} ended with {self.proc.returncode}")

    def text(self):
        with contextlib.suppress(FileNotFoundError), open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
        return ""


class _TerminalCase(unittest.TestCase):
    kind = None
    terminals = ()

    @staticmethod
    def probe_ok(probe):
        try:
            return probe()
        except TimeoutError:
            return False

    def test_scans_exact_in_terminals(self):
        if self.kind is None:
            self.skipTest("a base class")
        if not have(self.kind) or not shutil.which("foot") or not shutil.which("xterm"):
            assert not IN_CI, f"{self.kind}, foot or xterm is missing in CI"
            self.skipTest(f"{self.kind}, foot or xterm is not installed")
        with contextlib.ExitStack() as stack:
            desktop, line, _ = start_with_app(stack, self.kind, "de", baud=115200)
            for argv, name in self.terminals:
                terminal = Terminal(stack, desktop, argv, name)
                # A new window takes the focus once it is mapped, after its
                # shell started: probe until a key arrives.
                def probed():
                    line.write_block(b"P\r")
                    return wait_until(lambda: terminal.text().endswith("P\r"), 1.0,
                                      "the probe", interval=0.05)
                wait_until(lambda: self.probe_ok(probed), START_TIMEOUT, f"{name} to take the keys")
                for scan in SCANS:
                    with self.subTest(terminal=name, scan=scan[:12]):
                        before = len(terminal.text())
                        marker = f"END{next(_markers)}\r"
                        line.write_block((scan + marker).encode())
                        try:
                            wait_until(lambda: terminal.text().endswith(raw(marker)),
                                       STEP_TIMEOUT, f"{marker!r} in {name}")
                        except TimeoutError as e:
                            raise AssertionError(f"{e}; {name} holds "
                                                 f"...{terminal.text()[-120:]!r}") from None
                        self.assertEqual(terminal.text()[before:], raw(scan + marker))


@unittest.skipIf(skip_reason("mutter-x11"), skip_reason("mutter-x11"))
class MutterTerminalTest(_TerminalCase):
    kind = "mutter-x11"
    terminals = ((["foot"], "foot"), (["xterm", "-u8", "-e"], "xterm"))


@unittest.skipIf(skip_reason("kwin-x11"), skip_reason("kwin-x11"))
class KWinTerminalTest(_TerminalCase):
    """foot dies of SIGFPE on KWin's headless virtual output: xterm only."""
    kind = "kwin-x11"
    terminals = ((["xterm", "-u8", "-e"], "xterm"),)


if __name__ == "__main__":
    unittest.main()
