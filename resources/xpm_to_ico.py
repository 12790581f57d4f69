#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the XPM pictures into one Windows icon for the Windows edition's
resources, at build time, so that the .exe shows exactly the committed pixels.

    xpm_to_ico.py OUT.ico IN32.xpm IN16.xpm
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_pictures import PALETTE, ico_bytes  # noqa: E402


def xpm_rows(path):
    with open(path, encoding="ascii") as f:
        strings = [line.strip().rstrip(",").rstrip("};").strip() for line in f if line.strip().startswith('"')]
    strings = [s.strip('"') for s in strings]
    width, height, ncolours, chars = (int(v) for v in strings[0].split())
    if chars != 1:
        raise SystemExit(f"{path}: one character per pixel expected")
    known = {code for code, _ in PALETTE}
    for entry in strings[1:1 + ncolours]:
        if entry[0] not in known:
            raise SystemExit(f"{path}: colour {entry!r} is outside the 16-colour palette")
    rows = strings[1 + ncolours:1 + ncolours + height]
    if len(rows) != height or any(len(r) != width for r in rows) or width != height:
        raise SystemExit(f"{path}: malformed image")
    return rows


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    data = ico_bytes([xpm_rows(p) for p in argv[2:]])
    with open(argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
