# SPDX-License-Identifier: MIT
"""On GNOME's and KDE's compositors (mutter; KWin with its fake input and
through the portal):
while long scans are typed into an XWayland window, the user clicks into
ScnFerry's window (an X window too) and back, many times. The keys that
reached our window on the way are eaten there and typed again in their
place: every scan arrives whole, and the port stays open."""

import contextlib
import itertools
import random
import time
import unittest

from desktop_session import IN_CI, DesktopReceiver, have, skip_reason, start_with_app
from e2e_session import APP_TITLE_RE, START_TIMEOUT, STEP_TIMEOUT, first_difference, \
    move_focus_during_scan, typed_as, wait_until


def long_scan(length):
    chars = [chr(c) for c in range(0x20, 0x7f)]
    return "".join(itertools.islice(itertools.cycle(chars), length)) + "\r"


class _FocusMoves:
    kind = None
    scans = 2

    def x_windows(self, *args):
        out = self.desktop.run(["xdotool", "search", *args], check=False).stdout
        return [int(w) for w in out.split()]

    def activate(self, window):
        # --sync: returns once the window manager has made it the active one.
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(window)],
                         timeout=STEP_TIMEOUT)

    def test_clicks_into_our_window_during_long_scans(self):
        if not have(self.kind):
            assert not IN_CI, f"{self.kind} is missing in CI"
        with contextlib.ExitStack() as stack:
            self.desktop, line, app = start_with_app(stack, self.kind, baud=115200,
                                                     platform="xcb")
            ours = wait_until(lambda: self.x_windows("--pid", str(app.proc.pid), "--name",
                                                     APP_TITLE_RE),
                              START_TIMEOUT, "ScnFerry's X window")[0]
            # The window starts minimised: shown as the icon's Show would.
            self.desktop.run(["xdotool", "windowmap", "--sync", str(ours)])
            receiver = DesktopReceiver(stack, self.desktop, "xcb")
            theirs = wait_until(lambda: self.x_windows("--pid", str(receiver.proc.pid)),
                                START_TIMEOUT, "the receiver's X window")[-1]
            rng = random.Random(15)
            expected = ""
            for run in range(self.scans):
                with self.subTest(run=run):
                    self.activate(theirs)
                    scan = long_scan(4000)
                    start = len(receiver.text())
                    line.write_block(scan.encode())
                    expected += typed_as(scan)

                    def click_ours_and_back():
                        self.activate(ours)
                        # A person's click: a few tenths of a second in our
                        # window. A focus back before typing has seen it
                        # leaves the keys that strayed inside what the
                        # receiver got; docs/ARCHITECTURE.md.
                        time.sleep(rng.uniform(0.2, 0.6))
                        self.activate(theirs)
                    moves = move_focus_during_scan(receiver, start, len(scan), rng,
                                                   click_ours_and_back, spread=(50, 600))
                    got = receiver.wait_text_ending(expected[-200:], timeout=120.0)
                    self.assertTrue(got == expected, first_difference(got, expected))
                    self.assertGreaterEqual(moves, 2)
                    self.assertTrue(app.port_open(line.path), "the port was closed")


@unittest.skipIf(skip_reason("kwin-x11"), skip_reason("kwin-x11"))
class KWinFocusTest(_FocusMoves, unittest.TestCase):
    kind = "kwin-x11"


@unittest.skipIf(skip_reason("mutter-x11"), skip_reason("mutter-x11"))
class MutterFocusTest(_FocusMoves, unittest.TestCase):
    kind = "mutter-x11"



@unittest.skipIf(skip_reason("kwin-portal-x11"), skip_reason("kwin-portal-x11"))
class KWinPortalFocusTest(_FocusMoves, unittest.TestCase):
    kind = "kwin-portal-x11"
    scans = 1  # the portal types about 260 characters a second


if __name__ == "__main__":
    unittest.main()
