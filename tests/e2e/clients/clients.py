# SPDX-License-Identifier: MIT
"""Receiving windows nobody here wrote: Chromium with a local page, a GTK 3
text view and a terminal (xterm under X11, foot under sway), each in an X
session (Xvfb + openbox) or headless sway, and what each is expected to hold
after a scan.

The page reports its text and the `key` of every keydown to a server of the
test's own on 127.0.0.1; the GTK view and the terminal write what they hold
to a file. Every wait polls a report against a deadline."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import http.server

from e2e_session import START_TIMEOUT, _LineCollector, stop_process, typed_as, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "page.html")
GTK_RECEIVER = os.path.join(HERE, "..", "..", "tools", "gtk_receiver.py")
# The system's Python carries the GTK bindings.
SYSTEM_PYTHON = "/usr/bin/python3"
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
# A browser under load takes its time to come up and paint.
BROWSER_TIMEOUT = 90.0
# Keys a modifier press reports; they type nothing.
MODIFIER_KEYS = {"Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock"}


class PageServer:
    """Serves the page and keeps the page's latest report."""

    def __init__(self, stack):
        self._cond = threading.Condition()
        self.report = None
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with open(PAGE, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                data = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(204)
                self.end_headers()
                with server._cond:
                    if server.report is None or data["seq"] >= server.report["seq"]:
                        server.report = data
                    server._cond.notify_all()

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._httpd.server_address[1]}/"
        thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        thread.start()
        stack.callback(self._httpd.server_close)
        stack.callback(self._httpd.shutdown)

    def wait_for(self, predicate, timeout, what):
        with self._cond:
            if not self._cond.wait_for(lambda: self.report is not None and predicate(self.report), timeout):
                raise AssertionError(f"gave up after {timeout:.0f} s waiting for {what}; "
                                     f"the page reported {self.report!r}")
            return self.report


def chromium_argv(url, profile, ozone):
    return [CHROMIUM, "--no-sandbox", f"--user-data-dir={profile}", f"--ozone-platform={ozone}",
            "--no-first-run", "--no-default-browser-check", "--disable-sync", "--disable-extensions",
            "--disable-component-update", "--disable-background-networking", "--disable-default-apps",
            "--disable-features=Translate,MediaRouter,OptimizationHints", "--password-store=basic",
            "--disable-gpu", "--noerrdialogs", "--window-size=800,600", f"--app={url}"]


class Client:
    """One receiving application: started once, cleared before each scan."""
    name = None

    def text(self):
        raise NotImplementedError

    def expected(self, scan):
        """What the client should hold for scan (str as on the line)."""
        raise NotImplementedError


class ChromiumClient(Client):
    name = "chromium"

    def __init__(self, stack, session, ozone):
        self.session = session
        self.server = PageServer(stack)
        profile_root = session.home if hasattr(session, "home") else None
        profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=profile_root)
        if profile_root:
            os.chown(profile, session.uid, session.gid)
        stack.callback(shutil.rmtree, profile, True)
        argv = chromium_argv(self.server.url, profile, ozone)
        self.proc = session.popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) \
            if hasattr(session, "swaymsg") else subprocess.Popen(
                argv, env=session.env(), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stack.callback(stop_process, self.proc)
        self.server.wait_for(lambda r: r.get("ready"), BROWSER_TIMEOUT, "the page to load")

    def text(self):
        return (self.server.report or {}).get("value", "")

    def keys(self):
        return [k for k in (self.server.report or {}).get("keys", []) if k not in MODIFIER_KEYS]

    def expected(self, scan):
        return _text_view_form(scan)


class FileClient(Client):
    """A client that writes what it holds to a file."""

    def text(self):
        try:
            with open(self.out_path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""


class GtkClient(FileClient):
    name = "gtk"

    def __init__(self, stack, session, out_dir, backend):
        self.out_path = os.path.join(out_dir, "gtk.txt")
        argv = [SYSTEM_PYTHON, GTK_RECEIVER, self.out_path, "--ready-when-mapped"]
        extra = {"GDK_BACKEND": backend}
        if hasattr(session, "swaymsg"):
            argv = ["env", f"GDK_BACKEND={backend}", *argv]
            self.proc = session.popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        else:
            self.proc = subprocess.Popen(argv, env=session.env(**extra), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        stack.callback(stop_process, self.proc)
        out = _LineCollector(self.proc.stdout)
        out.wait_for(lambda lines: True if "READY" in lines else None, START_TIMEOUT, "the GTK window")

    def expected(self, scan):
        return _text_view_form(scan)


class TerminalClient(FileClient):
    """A terminal in raw mode running cat: every byte a key makes is kept."""

    def __init__(self, stack, session, out_dir, argv_prefix, name):
        self.name = name
        self.out_path = os.path.join(out_dir, f"{name}.txt")
        ready = os.path.join(out_dir, f"{name}.ready")
        script = f"stty raw -echo && : > '{ready}' && exec cat > '{self.out_path}'"
        argv = [*argv_prefix, "sh", "-c", script]
        if hasattr(session, "swaymsg"):
            self.proc = session.popen(["env", "LANG=C.UTF-8", *argv], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        else:
            self.proc = subprocess.Popen(argv, env=session.env(LANG="C.UTF-8", LC_ALL="C.UTF-8"),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        stack.callback(stop_process, self.proc)
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, START_TIMEOUT,
                   f"{name} to start")
        if self.proc.poll() is not None:
            raise RuntimeError(f"{name} ended with {self.proc.returncode}")

    def expected(self, scan):
        # Raw mode: Return is CR, Ctrl+x the control byte itself.
        text = typed_as(scan).replace("\n", "\r")
        return re.sub(r"<C-(.)>", lambda m: chr(ord(m.group(1).upper()) & 0x1F), text)


def _text_view_form(scan):
    """A text view keeps printable characters, Return as LF and Tab; a Ctrl
    key types nothing there."""
    return re.sub(r"<C-.>", "", typed_as(scan))


def expected_keys(scan):
    """The `key` of each keydown that types something, in order."""
    out = []
    for token in re.findall(r"<C-.>|.", typed_as(scan), re.S):
        if token.startswith("<C-"):
            out.append(token[3])
        elif token == "\n":
            out.append("Enter")
        elif token == "\t":
            out.append("Tab")
        else:
            out.append(token)
    return out
