"""Targets nobody here wrote, started on a desktop session: a terminal whose
shell copies every byte typed into it to a file (xterm on X11, foot on
Wayland), zenity's GTK entry, and Wine's notepad. Each waits until the
desktop shows it, and is ended with the case."""

import json
import os
import subprocess
import sys

from harness import Failure, run, stop_process, wait_for


class CatTerminal:
    """A terminal running cat in a raw tty (no line editing, no echo, no
    signals, no flow control): every byte typed into it lands in a file."""

    def __init__(self, title, out):
        self.title = title
        self.out = out
        self.ready_file = out + ".ready"
        for path in (self.out, self.ready_file):
            if os.path.exists(path):
                os.remove(path)
        # The shell's command line: raw mode, a sign of life, then cat.
        self.script = f"stty raw -echo && : > '{self.ready_file}' && exec cat > '{self.out}'"

    def wait_running(self, timeout):
        wait_for(lambda: os.path.exists(self.ready_file) or self.proc.poll() is not None,
                 f'the terminal "{self.title}" to run cat in raw mode', timeout)
        if self.proc.poll() is not None:
            raise Failure(f'the terminal "{self.title}" ended at start (status {self.proc.returncode})')

    def bytes(self):
        try:
            with open(self.out, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def mark(self):
        return len(self.bytes())

    def stop(self):
        stop_process(self.proc)


class XtermCat(CatTerminal):
    """xterm on an X11 session."""

    # Fixed answers for the keys whose bytes are a matter of settings: Backspace
    # sends DEL, Alt sends ESC before the key.
    RESOURCES = ["XTerm.vt100.backarrowKeyIsErase: false", "XTerm.vt100.backarrowKey: false",
                 "XTerm.vt100.metaSendsEscape: true", "XTerm.vt100.allowSendEvents: false"]

    def __init__(self, session, title, work):
        super().__init__(title, os.path.join(work, "xterm-cat.bytes"))
        resources = [arg for res in self.RESOURCES for arg in ("-xrm", res)]
        self.proc = session.popen(["xterm", "-u8", "-T", title, *resources, "-e", "sh", "-c", self.script], "xterm",
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.proc.own_group = True
        self.wait_running(20)
        self.id = wait_for(lambda: (session.find(title) or [None])[0], f'the xterm window "{title}"', 15)
        wait_for(lambda: session.listed_by_wm(self.id), f'the window manager to list "{title}"', 15)


class FootCat(CatTerminal):
    """foot on a Wayland session, with its own settings only (no user's foot.ini)."""

    def __init__(self, session, title, work):
        super().__init__(title, os.path.join(work, f"foot-{abs(hash(title))}.bytes"))
        self.proc = session.popen(["foot", "--config=/dev/null", "--log-level=error", "--title", title,
                                   "--app-id", "vrisk-test-foot", "sh", "-c", self.script], "foot",
                                  env={"XDG_CONFIG_HOME": os.path.join(work, "no-config")},
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_running(30)
        self.view = session.wait_window(title)


class ZenityEntry:
    """zenity's entry, natively on Wayland: prints its text when Enter is pressed."""

    def __init__(self, session, title):
        self.title = title
        self.proc = session.popen(["zenity", "--entry", "--title", title, "--text", "Type here"], "zenity",
                                  env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"},
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.window = session.wait_window(title, timeout=30, pid=self.proc.pid)
        if not session.native(self.window):
            raise Failure(f'zenity "{title}" is no native Wayland window: {self.window}')

    def result(self, timeout=10):
        """(exit status, what it printed) once it ends."""
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f'zenity "{self.title}" did not end within {timeout} s of the Enter key')
        return self.proc.returncode, out.decode("utf-8", "replace")

    def stop(self):
        stop_process(self.proc)


NOTEPAD = "Untitled - Notepad"


class Notepad:
    """Wine's notepad on an X11 session with Wine, read back with the tests'
    own Windows tool."""

    def __init__(self, session, wintool):
        self.session = session
        self.wintool = wintool
        self.title = NOTEPAD
        if session.find(NOTEPAD):
            raise Failure(f'a window "{NOTEPAD}" is open already')
        self.proc = session.popen(["wine", "notepad"], "notepad", env=session.wine_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.id = wait_for(lambda: (session.find(NOTEPAD) or [None])[0], f'the window "{NOTEPAD}"', 60)
        wait_for(lambda: session.listed_by_wm(self.id), f'the window manager to list "{NOTEPAD}"', 15)
        wait_for(lambda: self.tool("find", NOTEPAD).strip() not in ("", "0"),
                 f'Wine to find "{NOTEPAD}"', 20)

    def tool(self, *args):
        return run(["wine", self.wintool, *args], f"wintool {' '.join(args)}", env=self.session.wine_env).stdout.decode()

    def form(self):
        """The window and its controls as wintool reads them. On a loaded
        machine a Wine program can end at its start with status 1 and not a
        word (its errors are off): reading changes nothing, so it is tried
        again until a deadline, Wine's error lines on for the message."""
        env = dict(self.session.wine_env, WINEDEBUG="-all,err+all")
        tries = []

        def inspected():
            done = run(["wine", self.wintool, "inspect", NOTEPAD], "wintool inspect", env=env, check=False)
            if done.returncode == 0:
                if tries:
                    print(f"  (wintool read notepad after {len(tries)} failed tries, the first {tries[0]})",
                          file=sys.stderr, flush=True)
                return json.loads(done.stdout.decode())
            tries.append(f"status {done.returncode}: {done.stderr.decode(errors='replace').strip()[-300:]!r}")
            return None
        try:
            return wait_for(inspected, f'wintool to read "{NOTEPAD}"', 30, interval=0.2)
        except Failure as failure:
            raise Failure(f"{failure}; {len(tries)} tries, the last {tries[-1] if tries else 'none'}")

    def text(self):
        """The edit control's text (UTF-16 units decoded)."""
        form = self.form()
        edits = [c for c in form["controls"] if c["class"] == "Edit"]
        if not edits:
            raise Failure(f'"{NOTEPAD}" has no Edit control: {form}')
        return edits[0]["text"].encode("utf-16-le", "surrogatepass").decode("utf-16-le")

    def mark(self):
        return self.text()

    def clear(self):
        form = self.form()
        index = next(i for i, c in enumerate(form["controls"]) if c["class"] == "Edit")
        self.tool("settext", NOTEPAD, str(index), "")
        wait_for(lambda: self.text() == "", "notepad's text to be empty", 10)

    def stop(self):
        stop_process(self.proc)
