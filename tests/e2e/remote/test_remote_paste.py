# SPDX-License-Identifier: MIT
"""Characters that no key of the layout has, pasted through the clipboard of
mutter's remote desktop session, under English (US): into a native GTK
window and into a Qt window behind XWayland, exact and in order, and the
user's clipboard (two types, set by another program) is what it was."""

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
                wait_until(lambda: self.clipboard() == USER_CLIPBOARD, STEP_TIMEOUT,
                           f"the user's clipboard back, not {self.clipboard()!r}")


@unittest.skipIf(skip_reason("mutter"), skip_reason("mutter"))
class MutterPasteGtkTest(_PasteCase):
    kind = "mutter"
    receiver_toolkit = "gtk"


@unittest.skipIf(skip_reason("mutter-x11"), skip_reason("mutter-x11"))
class MutterPasteXWaylandQtTest(_PasteCase):
    kind = "mutter-x11"
    receiver_platform = "xcb"
    app_platform = "xcb"


if __name__ == "__main__":
    unittest.main()
