# SPDX-License-Identifier: MIT
"""A receiver that works on every key (a GTK text view writing all of its
text out at each change) must never be dropped by the compositor: keys go
no faster than it takes them. Four long scans in a row, every character
exact, the window still there."""

import contextlib
import itertools
import unittest

from desktop_session import IN_CI, DesktopReceiver, have, skip_reason, start_with_app
from e2e_session import send_with_marker, typed_as

# German: a third of its ASCII needs AltGr or Shift; ^ and ` are dead keys.
LONG = "".join(itertools.islice(itertools.cycle(
    [chr(c) for c in range(0x20, 0x7f) if chr(c) not in "^`"]), 600))


class _SlowReceiverCase(unittest.TestCase):
    kind = None
    platform = "wayland"

    def test_long_scans_into_a_busy_window(self):
        if self.kind is None:
            self.skipTest("a base class")
        if not have(self.kind):
            assert not IN_CI, f"{self.kind} is missing in CI"
        with contextlib.ExitStack() as stack:
            desktop, line, _ = start_with_app(stack, self.kind, "de", baud=115200)
            receiver = DesktopReceiver(stack, desktop, self.platform, "gtk")
            for i in range(4):
                with self.subTest(scan=i):
                    scan = LONG + "\r"
                    try:
                        got, marker = send_with_marker(line, receiver, scan.encode())
                    finally:
                        self.assertIsNone(receiver.proc.poll(), "the compositor dropped the window")
                    self.assertEqual(got, typed_as(scan + marker))


@unittest.skipIf(skip_reason("mutter-x11"), skip_reason("mutter-x11"))
class MutterSlowReceiverTest(_SlowReceiverCase):
    kind = "mutter-x11"


@unittest.skipIf(skip_reason("mutter-x11"), skip_reason("mutter-x11"))
class MutterXWaylandSlowReceiverTest(_SlowReceiverCase):
    kind = "mutter-x11"
    platform = "xcb"


@unittest.skipIf(skip_reason("kwin"), skip_reason("kwin"))
class KWinSlowReceiverTest(_SlowReceiverCase):
    kind = "kwin"


@unittest.skipIf(skip_reason("kwin-x11"), skip_reason("kwin-x11"))
class KWinXWaylandSlowReceiverTest(_SlowReceiverCase):
    kind = "kwin-x11"
    platform = "xcb"


if __name__ == "__main__":
    unittest.main()
