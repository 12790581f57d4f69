#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows edition under Wine: start-up time and SendInput typing speed.

Run by bench/windows_bench.sh, which builds the .exe and prepares the Wine
session. Wine is not Windows: these figures say how the program behaves
under Wine 8 on this machine, not on a Windows desktop.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "windows"))
sys.path.insert(0, HERE)
import doc_sections  # noqa: E402
from e2e_windows import RECEIVER, Session, Failure, win_path, wait_for  # noqa: E402

# Mixed text as scanners of labels and documents send it: ASCII, Latin
# letters outside ASCII, a currency sign, Greek, CJK and a character beyond
# the 16-bit range, with a Return every line.
LINE = "Größe 5€ Ω 東京 😀 ABC-0123456789+^%~(){}[] "


def payload(chars):
    text = ""
    while len(text) < chars:
        text += LINE[: min(len(LINE), chars - len(text) - 1)] + "\r"
    return text[:chars]


def bench_startup(s, runs):
    s.map_port(5)
    times = []
    command = f'"{win_path(os.path.abspath(s.exe))}" 5,9600,N,8,1'
    for i in range(runs):
        out = s.file(f"startup{i}.txt")
        if s.tool_call("startup", win_path(out), 20000, "The port COM5 is open", command) != 0:
            raise Failure("ScnFerry did not open its port")
        times.append(float(s.read(f"startup{i}.txt")))
        # Wine's tray lets the icon of a killed program go a moment later;
        # a program started meanwhile waits about 2 s for the desktop. Each
        # run starts on a tray without it.
        s.tray_icons(0)
    return times


def bench_typing(s, chars, runs):
    master = s.map_port(5)
    s.receiver("quiet")
    s.start(s.exe, ["5,115200,N,8,1"], "scnferry")
    s.wait_port_state("The port COM5 is open")
    s.focus(RECEIVER)
    text = payload(chars)
    rates, expected = [], ""
    for _ in range(runs):
        expected += text
        start = time.monotonic()
        os.write(master, text.encode())
        wait_for("the payload to be typed", lambda: s.read("received.txt") == expected, timeout=120)
        rates.append(len(text) / (time.monotonic() - start))
    return rates


def section(startup, typing, chars, load):
    lines = [
        "## Windows edition under Wine",
        "",
        f"Wine 8 (Debian 12, 64-bit) on Xvfb, on this machine with other work sharing it "
        f"(load average {load[0]:.1f} at the start, {load[1]:.1f} at the end); "
        f"`bench/windows_bench.sh`. Wine is not Windows: a real Windows 10/11 desktop "
        f"(its window manager, its input stack, UIPI, IMEs) was not measured.",
        "",
        "| measure | runs | median | min | max |",
        "|---|---|---|---|---|",
        f"| start-up: process created to \"The port COM5 is open\" (ms, timed inside Wine) | {len(startup)} "
        f"| {statistics.median(startup):.0f} | {min(startup):.0f} | {max(startup):.0f} |",
        f"| typing {chars:,} mixed characters through SendInput into a Win32 window (chars/s) | "
        f"{len(typing)} | {statistics.median(typing):,.0f} | {min(typing):,.0f} | {max(typing):,.0f} |",
        "",
        "Typing is timed from the write into the pty to the last character in the receiving window's log, "
        "every character compared. The receiving window records the characters it gets without putting them "
        "into an edit control (whose layout work grows with its text and would be what is measured), and "
        "writes its log when its queue is idle, which adds at most a timer tick (10 ms) a run. Start-up "
        "includes Wine's own process start; each run is ended by the timer and the next one starts once "
        "Wine's tray has let the ended program's icon go (a program started before that waits about 2 s "
        "for Wine's desktop process). The Linux figures above come from X11 and Wayland sessions, "
        "not from Wine.",
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--chars", type=int, default=5000)
    parser.add_argument("--write-doc", action="store_true", help="put the section into docs/BENCHMARKS.md")
    args = parser.parse_args()
    s = Session(args.exe, args.tool)
    load_before = os.getloadavg()[0]
    try:
        startup = bench_startup(s, args.runs)
        s.stop_all()
        typing = bench_typing(s, args.chars, args.runs)
    except Failure as e:
        print(f"benchmark failed: {e} (files in {s.dir})", file=sys.stderr)
        return 1
    finally:
        s.stop_all()
    text = section(startup, typing, args.chars, (load_before, os.getloadavg()[0]))
    print(text)
    if args.write_doc:
        doc_sections.write_section("WINDOWS.md", text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
