# SPDX-License-Identifier: MIT
"""Under sway: the focus moved to ScnFerry's window (behind XWayland) at
random points of long scans, from a receiver behind XWayland or a native
one; the scans arrive whole once the focus is back, and the port stays
open."""

import contextlib
import os
import random
import unittest

from e2e_session import move_focus_during_scan, typed_as, wait_until
from sway_e2e import SwayReceiver
from test_sway_scan import HAVE_SWAY, long_payload, start_in_sway


class _FocusMoves:
    receiver_platform = None

    def test_focus_moved_to_our_window_during_long_scans(self):
        with contextlib.ExitStack() as stack:
            sway, line, app = start_in_sway(stack)
            # The window starts minimised: shown as the icon's Show would.
            window = app.x_windows()[0]
            sway.run(["xdotool", "windowmap", str(window)], check=False)
            ours = wait_until(lambda: (sway.views_of(app.pid) or [None])[0], 20.0,
                              "ScnFerry's window on screen")["id"]
            receiver = SwayReceiver(stack, sway, self.receiver_platform)
            rng = random.Random(15)
            expected = ""
            for run in range(3):
                with self.subTest(run=run):
                    receiver.focus()
                    scan = long_payload(6000)
                    start = len(receiver.text())
                    line.write_block(scan)
                    expected += typed_as(scan.decode())

                    def focus_ours_and_back():
                        sway.focus(ours)
                        for _ in range(rng.randrange(0, 3)):
                            sway.focused_view()
                        receiver.focus()
                    moves = move_focus_during_scan(receiver, start, len(scan), rng,
                                                   focus_ours_and_back)
                    got = receiver.wait_text_ending(expected[-200:], timeout=120.0)
                    self.assertEqual(len(got), len(expected), "characters lost or doubled")
                    self.assertTrue(got == expected, "the scan changed on its way")
                    self.assertGreaterEqual(moves, 2)
                    self.assertTrue(app.port_open(line.path), "the port was closed")


@unittest.skipUnless(HAVE_SWAY or "CI" in os.environ, "sway is not installed")
class XWaylandReceiverFocusTest(_FocusMoves, unittest.TestCase):
    receiver_platform = "xcb"



@unittest.skipUnless(HAVE_SWAY or "CI" in os.environ, "sway is not installed")
class NativeReceiverFocusTest(_FocusMoves, unittest.TestCase):
    receiver_platform = "wayland"


if __name__ == "__main__":
    unittest.main()
