# SPDX-License-Identifier: MIT
"""Nothing a scanner sends lands in ScnFerry's own windows: the focus moved
to its window in the middle of a long scan, and scans that waited while the
exit question was open, whichever way it is answered with No."""

import contextlib
import os
import random
import tempfile
import threading
import unittest

from e2e_session import Receiver, XSession, start_on_pty, typed_as, wait_until
from test_scan import payload
from test_window import CONFIRM, restore

# Each run moves the focus to ScnFerry's window this many times at least.
MOVES_PER_RUN = 2


class FocusSetUp:
    def setUp(self):
        self.stack = self.enterContext(contextlib.ExitStack())
        self.session = XSession(self.stack)
        self.tmp = self.stack.enter_context(tempfile.TemporaryDirectory())
        self.receiver = Receiver(self.stack, self.session, os.path.join(self.tmp, "rx.txt"))
        self.line, self.app = start_on_pty(self.stack, self.session)
        self.window = restore(self.session, self.app)
        self.receiver.focus()

    def focus_ours(self):
        """Moves the focus to ScnFerry's window by XSetInputFocus, as any
        client may. (The window manager refuses an activation request while
        the receiver is being typed into, and answers a click only once the
        typing is over: neither lands in the middle of a scan.)"""
        def ours():
            if self.session.focused_window() == self.window:
                return True
            self.session.run(["xdotool", "windowfocus", str(self.window)], check=False)
            return False
        wait_until(ours, 20.0, "focus on ScnFerry's window", interval=0.05)

    def focus_receiver(self):
        """Back to the receiver, by XSetInputFocus (the window manager would
        refuse an activation request here too)."""
        def back():
            if self.session.focused_window() == self.receiver.window:
                return True
            self.session.run(["xdotool", "windowfocus", str(self.receiver.window)], check=False)
            return False
        wait_until(back, 20.0, "focus on the receiver", interval=0.05)

    def assert_port_open(self):
        self.assertTrue(self.app.port_open(self.line.path), "the port was closed")
        self.assertIsNone(self.app.proc.poll(), "ScnFerry ended")


class FocusMovesTest(FocusSetUp, unittest.TestCase):

    def test_focus_moved_to_our_window_during_a_long_scan(self):
        rng = random.Random(15)
        expected = ""
        for run in range(4):
            with self.subTest(run=run):
                scan = payload(40000)
                start = len(self.receiver.text())
                self.line.write_block(scan)
                expected += typed_as(scan.decode())
                moves = 0
                # At random points of the scan as the receiver shows it; the
                # focus stays on our window for a random number of looks.
                while True:
                    at = len(self.receiver.text()) + rng.randrange(50, 1500)
                    if at >= start + len(scan) - 200:
                        break
                    wait_until(lambda: len(self.receiver.text()) >= at, 60.0,
                               f"{at} characters in the receiver")
                    self.focus_ours()
                    for _ in range(rng.randrange(0, 4)):
                        self.session.focused_window()
                    self.focus_receiver()
                    moves += 1
                got = self.receiver.wait_text_ending(expected[-200:], timeout=120.0)
                self.assertEqual(len(got), len(expected), "characters lost or doubled")
                self.assertTrue(got == expected, "the scan changed on its way")
                self.assertGreaterEqual(moves, MOVES_PER_RUN)
                self.assert_port_open()


class ExitQuestionTest(FocusSetUp, unittest.TestCase):
    """A scan that arrives while the exit question is open waits, and is
    typed where the focus goes once the question is answered with No."""

    END_BUTTON = (3885 + 375, 90 + 322)

    def ask(self):
        geom = self.session.geometry(self.window)
        self.session.click(geom["x"] + round(self.END_BUTTON[0] / 15),
                           geom["y"] + round(self.END_BUTTON[1] / 15))
        return wait_until(lambda: ([w for w in self.app.visible_windows() if w != self.window]
                                   or [None])[-1], 20.0, "the exit question")

    def click_no(self, box):
        # Yes and No at the box's lower right, No the rightmost.
        geom = self.session.geometry(box)
        self.session.click(geom["x"] + geom["width"] - 50, geom["y"] + geom["height"] - 22)

    def test_scan_waiting_during_the_question_arrives_after_no(self):
        answers = [
            ("Escape", lambda box: self.app.answer_box("Escape")),
            ("n", lambda box: self.app.answer_box("n")),
            ("click on No", self.click_no),
            ("window manager's close", self.session.click_close_box),
        ]
        expected = ""
        for i, (how, answer) in enumerate(answers):
            with self.subTest(how=how):
                box = self.ask()
                scan = f"{1234 + i}\r"
                self.line.write_block(scan.encode())
                self.line.wait_read()
                answer(box)
                wait_until(lambda: not self.session.is_visible(box), 20.0, "the box to close")
                self.assertIsNone(self.app.proc.poll(), "No ended the program")
                self.receiver.focus()
                expected += typed_as(scan)
                got = self.receiver.wait_text_ending(typed_as(scan), timeout=60.0)
                self.assertEqual(got, expected)
                self.assert_port_open()


if __name__ == "__main__":
    unittest.main()
