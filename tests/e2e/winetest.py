"""Running Windows programs under Wine for the end-to-end tests and the bench:
the key target, the window tool and vrisk.exe itself, with deadlines on every
wait. Standard library only."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from harness import Failure, wait_for  # noqa: E402,F401  (the suites take them from here too)


def run_captured(cmd, timeout):
    """Runs a Windows program under Wine and returns (status, stdout, stderr).
    Files, not pipes: Wine's own helper processes, started by the first program
    of a prefix, inherit them and would hold pipes open for ever."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(cmd, stdout=out, stderr=err, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return (status, out.read().decode("utf-8", errors="replace"),
                err.read().decode("utf-8", errors="replace"))


def windows_path(path):
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    def __init__(self, tools_dir, work_dir):
        self.tools_dir = tools_dir
        self.work_dir = work_dir
        self.started = []
        self.serial = 0

    def tool(self, *args, timeout=30):
        """Runs wintool.exe and returns its stdout."""
        cmd = ["wine", os.path.join(self.tools_dir, "wintool.exe"), *args]
        try:
            status, stdout, stderr = run_captured(cmd, timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"wintool {' '.join(args)} did not finish in {timeout} s")
        if status != 0:
            raise Failure(f"wintool {' '.join(args)} failed ({status}): {stderr.strip()}")
        return stdout

    def find(self, title):
        out = self.tool("find", title).strip()
        return out if out and out != "0" else None

    def start(self, exe, *args):
        proc = subprocess.Popen(["wine", exe, *args], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.started.append(proc)
        return proc

    def target(self, title, *options):
        """Starts keytarget.exe and waits until its window is up."""
        self.serial += 1
        log = os.path.join(self.work_dir, f"target{self.serial}.log")
        if os.path.exists(log):
            os.remove(log)
        proc = self.start(os.path.join(self.tools_dir, "keytarget.exe"), title,
                          windows_path(log), *options)
        target = Target(title, log, proc)
        wait_for(lambda: target.has("ready"), f'the target window "{title}" to open', 30)
        return target

    def stop_all(self):
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
        self.started.clear()


KEY_LINE = re.compile(r"^(\d+) (keydown|keyup|syskeydown|syskeyup) ([0-9A-F]{2}) ([01])$")
CHAR_LINE = re.compile(r"^(\d+) char ([0-9A-F]{2,4})$")
SCAN_LINE = re.compile(r"^(\d+) scan (keydown|keyup|syskeydown|syskeyup) ([0-9A-F]{2}) ([01])$")


class Target:
    """A running keytarget.exe and what its log says it received."""

    def __init__(self, title, log, proc):
        self.title = title
        self.log = log
        self.proc = proc

    def lines(self):
        try:
            with open(self.log, encoding="ascii", errors="replace") as f:
                return [line.rstrip("\n") for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def has(self, word):
        return any(line.split(" ")[1:2] == [word] for line in self.lines())

    def keys(self):
        """Key events as tokens: +41 (down), -41 (up), with an e for the extended bit."""
        out = []
        for line in self.lines():
            m = KEY_LINE.match(line)
            if m:
                sign = "+" if m.group(2).endswith("down") else "-"
                out.append(sign + m.group(3) + ("e" if m.group(4) == "1" else ""))
        return out

    def scans(self):
        """Key events by their place, as (scan code, E0 bit, down) in order."""
        return [(int(m.group(3), 16), m.group(4) == "1", m.group(2).endswith("down"))
                for m in map(SCAN_LINE.match, self.lines()) if m]

    def key_times(self):
        """Microsecond time stamps of the key events."""
        return [int(m.group(1)) for m in map(KEY_LINE.match, self.lines()) if m]

    def chars(self):
        """The characters received, UTF-16 units joined (surrogate pairs too)."""
        units = b"".join(int(m.group(2), 16).to_bytes(2, "little")
                         for m in map(CHAR_LINE.match, self.lines()) if m)
        return units.decode("utf-16-le", errors="surrogatepass")


def vrisk_processes():
    """Linux processes running vrisk.exe: a Wine process shows the Windows
    program as its first argument."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        first = argv[0].decode(errors="replace").replace("\\", "/")
        if first.lower().endswith("/vrisk.exe") or first.lower() == "vrisk.exe":
            found.append(f"{pid}: {b' '.join(argv).decode(errors='replace').strip()}")
    return found
