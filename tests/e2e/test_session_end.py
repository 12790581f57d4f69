# SPDX-License-Identifier: MIT
"""The end of the desktop session ends ScnFerry in order."""

import contextlib
import os
import tempfile
import unittest

from e2e_session import Receiver, XSession, send_with_marker, start_on_pty, typed_as

# What a failure or a thread mix-up says; an orderly end says none of it.
MISLEADING = ["connection broke", "Timers cannot", "QObject::", "QThread", "could not be typed"]


class SessionEndTest(unittest.TestCase):

    def test_display_gone_ends_in_order(self):
        cases = [("idle", b""), ("typing a long scan", b"x" * 100000 + b"\r")]
        for what, scan in cases:
            with self.subTest(what=what), contextlib.ExitStack() as stack:
                session = XSession(stack)
                tmp = stack.enter_context(tempfile.TemporaryDirectory())
                receiver = Receiver(stack, session, os.path.join(tmp, "rx.txt"))
                line, app = start_on_pty(stack, session)
                receiver.focus()
                got, marker = send_with_marker(line, receiver, b"1234\r")
                self.assertEqual(got, typed_as("1234\r") + typed_as(marker))
                if scan:
                    line.write_block(scan)
                    line.wait_read()
                session.end()
                self.assertEqual(app.wait_exit(), 0, app.stderr.lines())
                said = [ln for ln in app.stderr.lines()
                        if any(m in ln for m in MISLEADING)]
                self.assertEqual(said, [])


if __name__ == "__main__":
    unittest.main()
