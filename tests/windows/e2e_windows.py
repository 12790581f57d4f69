#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ScnFerry.exe end to end under Wine: a pty as the COM port, wintest.exe as
the window that receives the keys and as the hand that answers the boxes.

Runs in the Wine prefix and X display that scripts/test-windows.sh prepares
(WINEPREFIX, DISPLAY). Every wait confirms a state with a deadline and fails
loudly; no Wine output is read through a pipe (its server would keep it
open): everything goes through files.
"""

import argparse
import os
import pty
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from expected_texts import EXIT_QUESTION_LINES, USAGE_LINES  # noqa: E402

TITLE = "Scanferry 0.01"
RECEIVER = "ScnFerry test receiver"
WM_CLOSE, WM_COMMAND, WM_MOUSEMOVE, WM_SYSCOMMAND = 0x10, 0x111, 0x200, 0x112
SC_MINIMIZE = 0xF020
CMD_STST = 101
MNU_SHOW, MNU_EXIT = 201, 202
WM_LBUTTONDBLCLK, WM_RBUTTONUP = 0x203, 0x205
WM_QUERYENDSESSION = 0x11
DEADLINE = 20.0

USAGE = "\r\n".join(USAGE_LINES)
QUESTION = "\r\n".join(EXIT_QUESTION_LINES)
UNAVAILABLE = "The Port Number Specified Is Unavailable !"


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=DEADLINE):
    until = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > until:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.02)  # a poll interval; the deadline bounds the wait


def win_path(path):
    return "Z:" + path.replace("/", "\\")


class Session:
    def __init__(self, exe, tool):
        self.exe, self.tool = exe, tool
        self.prefix = os.environ.get("WINEPREFIX")
        if not self.prefix or not os.environ.get("DISPLAY"):
            raise Failure("WINEPREFIX and DISPLAY must be set (scripts/test-windows.sh sets them)")
        self.dir = tempfile.mkdtemp(prefix="scnferry-win-")
        self.procs = []
        self.ports = {}
        self.calls = 0

    # --- processes -------------------------------------------------------
    def start(self, exe, args, name, env=None):
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        err_path = os.path.join(self.dir, name + ".err")
        err = open(err_path, "wb")
        p = subprocess.Popen(["wine", exe, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             env={**os.environ, **(env or {})})
        p.err_path = err_path
        self.procs.append(p)
        return p

    def tool_call(self, *args, timeout=DEADLINE + 10):
        self.calls += 1
        out = os.path.join(self.dir, f"call{self.calls}.out")
        with open(out, "wb") as f:
            rc = subprocess.run(["wine", self.tool, *map(str, args)], stdin=subprocess.DEVNULL, stdout=f,
                                stderr=subprocess.STDOUT, timeout=timeout).returncode
        return rc

    def file(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        try:
            with open(self.file(name), "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return None

    def stop_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)

    # --- the serial line ---------------------------------------------------
    def map_port(self, n):
        master, slave = pty.openpty()
        name = os.ttyname(slave)
        os.close(slave)
        link = os.path.join(self.prefix, "dosdevices", f"com{n}")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(name, link)
        self.ports[n] = (master, name)
        return master

    def unmap_port(self, n):
        link = os.path.join(self.prefix, "dosdevices", f"com{n}")
        if os.path.lexists(link):
            os.unlink(link)

    def holders(self, n):
        """Processes (other than this one) that have COMn's pty open."""
        name = self.ports[n][1]
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            if int(pid) == os.getpid():
                continue
            try:
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == name:
                        found.append(pid)
            except OSError:
                continue
        return found

    # --- ScnFerry's windows ------------------------------------------------
    def state(self):
        if self.tool_call("state", win_path(self.file("state.txt")), 5000) != 0:
            return None
        lines = self.read("state.txt").split("\n")
        return {"visible": lines[0] == "visible", "rect": lines[1], "focus": lines[2], "texts": lines[3:]}

    def wait_port_state(self, text):
        return wait_for(f'"{text}"', lambda: (s := self.state()) and text in s["texts"] and s)

    def answer(self, button):
        rc = self.tool_call("box", button, win_path(self.file("box.txt")), int(DEADLINE * 1000))
        if rc != 0:
            raise Failure(f"no message box to answer {button} (wintest box: {rc})")
        return self.read("box.txt")

    def post(self, msg, wparam=0, lparam=0):
        if self.tool_call("post", msg, wparam, lparam) != 0:
            raise Failure("ScnFerry's window is not there")

    def tray_icons(self, n):
        if self.tool_call("traywait", n, int(DEADLINE * 1000)) != 0:
            raise Failure(f"the notification area does not hold {n} icon(s)")

    def menu(self, key):
        """Right-clicks the icon and chooses from the menu that opens."""
        self.post(WM_MOUSEMOVE, 1, WM_RBUTTONUP)
        if self.tool_call("menu", key, int(DEADLINE * 1000)) != 0:
            raise Failure(f"no menu on a right click, or no item for {key!r}")

    def receiver(self, *mode):
        self.start(self.tool, ["receive", win_path(self.file("received.txt")), *mode], "receiver")
        wait_for("the receiver's log", lambda: self.read("received.txt") is not None)
        self.focus(RECEIVER)

    def focus(self, title):
        if self.tool_call("focus", title, int(DEADLINE * 1000)) != 0:
            raise Failure(f"{title} did not take the focus")

    def wait_received(self, expected):
        try:
            wait_for("the keys to arrive", lambda: self.read("received.txt") == expected)
        except Failure:
            raise Failure(f"received {self.read('received.txt')!r}, expected {expected!r}")


def expect_equal(what, actual, expected):
    if actual != expected:
        raise Failure(f"{what}: {actual!r}, expected {expected!r}")


def expect_exit(p, status):
    try:
        rc = p.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        raise Failure("ScnFerry did not end")
    expect_equal("exit status", rc, status)


def stderr_of(p):
    with open(p.err_path, "rb") as f:
        return f.read().decode("utf-8", "replace")


# --- the cases -------------------------------------------------------------

def case_typing(s):
    master = s.map_port(5)
    s.receiver()
    app = s.start(s.exe, ["5,9600,N,8,1"], "scnferry", env={"SCNFERRY_ENCODING": "1252"})
    s.wait_port_state("The port COM5 is open")
    s.focus(RECEIVER)
    scans = [
        # the old key syntax characters are themselves
        (b"ABC+^%~(){}[] 123\r", "ABC+^%~(){}[] 123\r"),
        ("Größe 5€ Ω 東京 😀\r".encode(), "Größe 5€ Ω 東京 😀\r"),
        # GS1 with GS as Ctrl+], which arrives as character 0x1D
        (b"]C10109501101020917\x1d21XYZ\r", "]C10109501101020917\x1d21XYZ\r"),
        # CR LF is one Return; Tab, Escape, BackSpace, Delete are keys
        (b"x\r\n\t\x1b\x08\x7f", "x\r\t\x1b\x08\x7f"),
        # a line that is not UTF-8 is read in the legacy code page, whole
        (b"Gr\xf6\xdfe 5\x80\r", "Größe 5€\r"),
        # and one that never ends is decided once the line has been quiet
        (b"tail \xf6", "tail ö"),
    ]
    expected = ""
    for sent, typed in scans:
        os.write(master, sent)
        expected += typed
        s.wait_received(expected)

    # Nothing goes into our own window: a space would click the focused
    # traffic light. The scan waits, then goes to the receiver once it has
    # the focus again.
    s.post(WM_MOUSEMOVE, 1, WM_LBUTTONDBLCLK)
    wait_for("the window on screen", lambda: (st := s.state()) and st["visible"])
    s.focus(TITLE)
    # The traffic light has the focus: a typed space or Return would click it.
    wait_for("the traffic light focused", lambda: s.state()["focus"] == "focus=0")
    os.write(master, b"held 1\r")
    s.focus(RECEIVER)
    s.wait_received(expected + "held 1\r")
    expect_equal("port state", "The port COM5 is open" in s.state()["texts"], True)

    s.post(WM_COMMAND, MNU_EXIT)
    expect_equal("question", s.answer("yes"), QUESTION)
    expect_exit(app, 0)


def case_exit(s):
    master = s.map_port(5)
    s.receiver()
    app = s.start(s.exe, ["5,9600,N,8,1"], "scnferry")
    s.wait_port_state("The port COM5 is open")
    wait_for("the port held", lambda: s.holders(5))

    # "&Exit" from the icon's menu. A scan ending in CR while the question is
    # up must not answer it: it waits, and follows once the receiver has the
    # focus again. Then No: nothing changes.
    s.post(WM_COMMAND, MNU_EXIT)
    expect_equal("question", s.answer("none"), QUESTION)
    os.write(master, b"4006381333931\r")
    expect_equal("question", s.answer("no"), QUESTION)
    s.focus(RECEIVER)
    s.wait_received("4006381333931\r")
    st = s.state()
    expect_equal("window after No", (st["visible"], "The port COM5 is open" in st["texts"]), (False, True))
    expect_equal("running after No", app.poll(), None)

    # The end of the session asks too; No refuses it and keeps the program.
    s.post(WM_QUERYENDSESSION)
    expect_equal("question at log-off", s.answer("no"), QUESTION)
    expect_equal("running after No", app.poll(), None)

    # The close request, then Yes: status 0 and the port let go.
    s.post(WM_CLOSE)
    expect_equal("question", s.answer("yes"), QUESTION)
    expect_exit(app, 0)
    wait_for("the port to be free", lambda: not s.holders(5))
    expect_equal("standard error", stderr_of(app).count("Do you want to end Scanferry ?"), 3)


def case_toggle(s):
    # COM10 and above are reached only by the \\.\ form of the name.
    master = s.map_port(12)
    s.receiver()
    app = s.start(s.exe, ["12,9600,N,8,1"], "scnferry")
    s.wait_port_state("The port COM12 is open")
    # The traffic light closes the port: it is let go, and what the scanner
    # sends now is not typed, not even after the port is opened again.
    s.post(WM_COMMAND, CMD_STST)
    s.wait_port_state("The port COM12 is closed")
    wait_for("the port let go", lambda: not s.holders(12))
    os.write(master, b"sent while closed\r")
    s.post(WM_COMMAND, CMD_STST)
    s.wait_port_state("The port COM12 is open")
    s.focus(RECEIVER)
    os.write(master, b"after\r")
    s.wait_received("after\r")
    s.post(WM_COMMAND, MNU_EXIT)
    s.answer("yes")
    expect_exit(app, 0)


def case_unavailable(s):
    s.unmap_port(9)
    app = s.start(s.exe, ["9,9600,N,8,1"], "scnferry")
    expect_equal("box", s.answer("ok"), UNAVAILABLE)
    expect_exit(app, 1)
    err = stderr_of(app)
    if UNAVAILABLE not in err or "COM9" not in err:
        raise Failure(f"standard error lacks the message or the port: {err!r}")
    # Settings the control rejects: the same message, the reason beside it.
    s.map_port(5)
    app = s.start(s.exe, ["5,9600,X,8,1"], "scnferry-parity")
    expect_equal("box", s.answer("ok"), UNAVAILABLE)
    expect_exit(app, 1)
    if "COM5: Invalid property value" not in stderr_of(app):
        raise Failure(f"standard error lacks the reason: {stderr_of(app)!r}")


def case_usage(s):
    s.map_port(2)
    app = s.start(s.exe, [], "scnferry")
    expect_equal("first box", s.answer("ok").startswith(USAGE), True)
    expect_equal("second box", s.answer("ok"), "Using Defaults 2,9600,N,8,1")
    st = s.wait_port_state("The port COM2 is open")
    expect_equal("window", st["visible"], False)
    # The end of the session, answered Yes: the program ends in order.
    s.post(WM_QUERYENDSESSION)
    expect_equal("question at log-off", s.answer("yes"), QUESTION)
    expect_exit(app, 0)


def case_overflow(s):
    app = s.start(s.exe, ["32768,9600,N,8,1"], "scnferry")
    expect_equal("box", s.answer("ok"), "Run-time error '6':\r\n\r\nOverflow")
    expect_exit(app, 1)


def case_device_loss(s):
    master = s.map_port(5)
    s.receiver()
    app = s.start(s.exe, ["5,9600,N,8,1"], "scnferry")
    s.wait_port_state("The port COM5 is open")
    s.focus(RECEIVER)
    os.write(master, b"before the loss\r")
    # A hang-up drops what the tty has not yet handed over: unplug only
    # once the scan has gone through.
    s.wait_received("before the loss\r")
    os.close(master)  # the adapter unplugged
    prompt = s.answer("ok")
    expect_equal("loss reported as", prompt.split(" (")[0:2],
                 ["Error while opening port", "COM5)\r\nError Description : the device was disconnected"])
    # Told once: after the box the program has ended.
    expect_exit(app, 1)


def case_tray(s):
    s.map_port(5)
    app = s.start(s.exe, ["5,9600,N,8,1"], "scnferry")
    st = s.wait_port_state("The port COM5 is open")
    expect_equal("at start", st["visible"], False)
    s.tray_icons(1)
    # 1024 x 768 at 96 dpi: 701 and 625 pixels, 316 x 103 with the frame Wine draws.
    expect_equal("place", st["rect"].split(",")[:2], ["701", "625"])
    # A right click opens the menu; closed again, it leaves all as it was.
    s.menu("escape")
    expect_equal("after the menu", s.state()["visible"], False)
    s.post(WM_MOUSEMOVE, 1, 0x201)  # a single click does nothing
    s.post(WM_MOUSEMOVE, 1, WM_LBUTTONDBLCLK)
    wait_for("restored", lambda: (x := s.state()) and x["visible"])
    s.tray_icons(0)
    s.post(WM_SYSCOMMAND, SC_MINIMIZE)
    wait_for("back in the tray", lambda: (x := s.state()) and not x["visible"])
    s.tray_icons(1)
    # The shell restarts: the icon comes back, or nothing could reach the
    # program any more.
    if s.tool_call("shellrestart") != 0:
        raise Failure("could not take the icon away")
    s.tray_icons(1)
    # "&Show" and "&Exit" from the menu, by their access keys.
    s.menu("s")
    wait_for("shown", lambda: (x := s.state()) and x["visible"])
    s.post(WM_SYSCOMMAND, SC_MINIMIZE)
    wait_for("back in the tray", lambda: (x := s.state()) and not x["visible"])
    s.menu("e")
    expect_equal("question", s.answer("yes"), QUESTION)
    expect_exit(app, 0)


def case_identity(s):
    out = s.file("version.txt")
    if s.tool_call("version", win_path(os.path.abspath(s.exe)), win_path(out)) != 0:
        raise Failure("ScnFerry.exe has no version record")
    expect_equal("version record", s.read("version.txt"),
                 "FileVersion=1.00\nProductVersion=1.00\nProductName=Scanferry\nInternalName=ScnFerry\n"
                 "OriginalFilename=ScnFerry.Exe\nfixed=1.0.0.0\nicons=4\n")
    # --version and --help answer on standard output, with no window.
    for arg, expected in (("--version", "ScnFerry 1.00\r\n"), ("--help", USAGE)):
        app = s.start(s.exe, [arg], "scnferry" + arg)
        expect_exit(app, 0)
        with open(s.file("scnferry" + arg + ".out"), "rb") as f:
            out = f.read().decode()
        expect_equal(arg, out.startswith(expected), True)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    s = Session(args.exe, args.tool)
    try:
        CASES[args.case](s)
    except Failure as e:
        print(f"FAIL {args.case}: {e} (files in {s.dir})", file=sys.stderr)
        return 1
    finally:
        s.stop_all()
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
