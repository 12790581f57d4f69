#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Characters the layout lacks, typed into Chromium under X11: every scan
brings CJK characters that are new to the keymap, so each one lands on a key
bound a moment before. Counts the scans that arrived exactly in the page's
text and those whose keydown `key`s were right.

Usage: bench/chromium_remap.py [--app build-dev/ScnFerry] [--runs 3] [--scans 20]
                               [--width 8] [--layout us]
Each run is its own Xvfb + openbox, ScnFerry and Chromium. Exit status 0
when every scan of every run was exact.
"""

import argparse
import contextlib
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "clients"))

import e2e_session  # noqa: E402
from e2e_session import STEP_TIMEOUT, App, ScannerLine, XSession, wait_until  # noqa: E402
from clients import CHROMIUM, ChromiumClient, expected_keys  # noqa: E402

# Common kanji, none of them on any Latin layout; scans take them in turn so
# that consecutive scans share none.
KANJI = ("東京都港区漢字日本語学校電車駅前時間週末天気雨雪風海山川森林花鳥"
         "魚犬猫馬牛羊米茶酒肉食飲話読書聞見行来出入上下左右中外内北南西")


def scans(count, width):
    for i in range(count):
        start = (i * width) % len(KANJI)
        yield (KANJI + KANJI)[start:start + width]


def one_run(args, run):
    with contextlib.ExitStack() as stack:
        session = XSession(stack)
        session.run(["setxkbmap", "-layout", args.layout])
        line = ScannerLine(stack)
        app = App(stack, [f"{line.path},9600,N,8,1"], session)
        app.wait_main_window()
        page = ChromiumClient(stack, session, "x11")
        window = wait_until(lambda: (session.windows(name="scan-page") or [None])[0],
                            STEP_TIMEOUT, "the page's window")

        def focused():
            if session.focused_window() == window:
                return True
            session.activate(window, sync=False)
            return False
        wait_until(focused, STEP_TIMEOUT, "the focus on the page", interval=0.1)

        text_ok = keys_ok = lost = 0
        failures = []
        for n, scan in enumerate(scans(args.scans, args.width), 1):
            before = len(page.text())
            keys_before = len(page.keys())
            marker = f"END{run}x{n}\r"
            line.write_block((scan + "\r").encode())
            line.write_block(marker.encode())
            want = page.expected(scan + "\r" + marker)
            with contextlib.suppress(TimeoutError):
                wait_until(lambda: page.text().endswith(page.expected(marker)), STEP_TIMEOUT / 2,
                           "the marker")
            got = page.text()[before:]
            got_keys = page.keys()[keys_before:]
            if got == want:
                text_ok += 1
            else:
                lost += max(len(want) - len(got), 0)
                failures.append({"scan": scan, "text": got, "at": n,
                                 "later": page.text()[before:]})
            if got_keys == expected_keys(scan + "\r" + marker):
                keys_ok += 1
            if args.gap:
                time.sleep(args.gap)  # between scans only, as a user's pause
        app.proc.poll()
        return {"run": run, "scans": args.scans, "text_exact": text_ok, "keys_exact": keys_ok,
                "chars_lost": lost, "failures": failures[:5],
                "app_alive": app.proc.returncode is None,
                "stderr": app.stderr.lines()[-5:]}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default="build-dev/ScnFerry", help="the ScnFerry binary")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scans", type=int, default=20)
    parser.add_argument("--width", type=int, default=8, help="new characters per scan")
    parser.add_argument("--layout", default="us")
    parser.add_argument("--gap", type=float, default=0.0,
                        help="seconds between scans (0: the next as soon as the last arrived)")
    args = parser.parse_args()
    if not CHROMIUM:
        sys.exit("chromium is not installed")
    e2e_session.Config.app = os.path.abspath(args.app)
    results = [one_run(args, run) for run in range(1, args.runs + 1)]
    for r in results:
        print(json.dumps(r, ensure_ascii=False))
    total = sum(r["scans"] for r in results)
    exact = sum(r["text_exact"] for r in results)
    keys = sum(r["keys_exact"] for r in results)
    print(f"text exact in {exact} of {total} scans ({[r['text_exact'] for r in results]}), "
          f"keys right in {keys} of {total}, {sum(r['chars_lost'] for r in results)} characters lost")
    return 0 if exact == total else 1


if __name__ == "__main__":
    sys.exit(main())
