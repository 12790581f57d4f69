# SPDX-License-Identifier: MIT
"""Characters that no key of the layout has, pasted, under English (US):
through the clipboard of mutter's remote desktop session into a native GTK
window and into a Qt window behind XWayland, and through KWin's data
control into a native GTK window; exact and in order, and the user's
clipboard (set by another program) is what it was."""

import json
import os
import subprocess
import unittest

from desktop_session import skip_reason
from e2e_session import START_TIMEOUT, STEP_TIMEOUT, _LineCollector, wait_until
from test_remote_scan import _RemoteSessionCase

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = ["/usr/bin/python3", os.path.join(HERE, "clipboard_tool.py")]

# Two runs to paste (the second after a typed key), the first of them with a
# character beyond the BMP, a key typed right after each.
SCAN = "x\u00c4\u20ac\u03a9\u6f22\u5b57\U0001F600y-\u00dfz\r"
USER_CLIPBOARD = {"text/plain;charset=utf-8": "the user's own \u2713",
                  "text/html": "<b>own</b>"}


class _PasteCase(_RemoteSessionCase):
    user_clipboard = USER_CLIPBOARD

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Copied by another program before the scans.
        owner = cls.desktop.popen(TOOL + ["set", json.dumps(USER_CLIPBOARD)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = _LineCollector(owner.stdout)

        def owned():
            if owner.poll() is not None:
                raise RuntimeError(f"clipboard_tool ended: {out.lines()!r}")
            return "READY" in out.lines()
        wait_until(owned, START_TIMEOUT, "the user's clipboard to be set", interval=0.05)

    def clipboard(self):
        return json.loads(self.desktop.run(TOOL + ["get"]).stdout)

    def test_characters_outside_the_layout_are_pasted_in_order(self):
        for attempt in range(2):
            with self.subTest(scan=attempt):
                self.assert_typed(SCAN.encode())
                # put back shortly after the paste
                wait_until(lambda: self.clipboard() == self.user_clipboard, STEP_TIMEOUT,
                           "the user's clipboard back")

    def test_a_scan_in_many_bursts_is_pasted_whole(self):
        """At 9600 baud a scan arrives in a dozen bursts: the character near
        its end is pasted in its place, nothing before it typed twice."""
        self.assert_typed("4006381333931\u00c47\r".encode(), paced=True)


@unittest.skipIf(skip_reason("mutter"), skip_reason("mutter"))
class MutterPasteGtkTest(_PasteCase):
    kind = "mutter"
    receiver_toolkit = "gtk"


@unittest.skipIf(skip_reason("mutter-x11"), skip_reason("mutter-x11"))
class MutterPasteXWaylandQtTest(_PasteCase):
    kind = "mutter-x11"
    receiver_platform = "xcb"
    app_platform = "xcb"


@unittest.skipIf(skip_reason("kwin"), skip_reason("kwin"))
class KWinPasteGtkTest(_PasteCase):
    """KWin offers data control to every client; wl-clipboard stands in for
    the user's own copy (wl-copy offers its text as five types)."""
    kind = "kwin"
    receiver_toolkit = "gtk"

    @classmethod
    def setUpClass(cls):
        _RemoteSessionCase.setUpClass.__func__(cls)
        text = USER_CLIPBOARD["text/plain;charset=utf-8"]
        cls.desktop.popen(["wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", text],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.user_clipboard = wait_until(
            lambda: (lambda now: now.get("text/plain;charset=utf-8") == text and now)(
                cls.clipboard_of(cls.desktop)), START_TIMEOUT, "the user's clipboard to be set",
            interval=0.05)

    @staticmethod
    def clipboard_of(desktop):
        types = desktop.run(["wl-paste", "--list-types"], check=False).stdout.split()
        return {t: desktop.run(["wl-paste", "--no-newline", "--type", t]).stdout for t in types}

    def clipboard(self):
        return self.clipboard_of(self.desktop)


if __name__ == "__main__":
    unittest.main()
