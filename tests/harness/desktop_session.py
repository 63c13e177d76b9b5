"""A private desktop for the end-to-end suites and the benches: what every
kind of desktop session shares, whatever draws its windows.

A session owns a scratch root with its own HOME and XDG_RUNTIME_DIR (0700),
the buses it needs (a session bus, a private system bus, an accessibility
bus), its display server or compositor, the environment a program under
test gets (`env`), the programs started on it (`popen`, ended with a case by
`stop_programs`) and its log. It is ended on every way out: `stop` from a
suite's finally, at exit, and on SIGTERM or SIGINT (which end the run
through SystemExit, so that every finally runs). The display server runs as
nobody where it refuses root, and is ended by the kernel should the runner
die without a word.

A kind of desktop is a small subclass (x11_session, wlroots_session,
kwin_session, gnome_session): its name, the command that starts it, when it
is ready, and what it says about its windows.
"""

import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from harness import Failure, read_line, run, stop_process, wait_for

NOBODY = 65534

# What leads a program to a desktop other than the session's own.
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "XAUTHORITY",
                     "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION")

_handling_signals = False


def end_on_signals():
    """SIGTERM and SIGINT end the run through SystemExit (status 143, 130):
    every finally and atexit handler runs, and everything started is ended."""
    global _handling_signals
    if _handling_signals:
        return
    _handling_signals = True
    for number, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
        signal.signal(number, lambda *_, status=status: sys.exit(status))


def unprivileged(as_nobody):
    """The prefix that starts a server: ended by the kernel when the runner
    dies; as nobody when we are root and `as_nobody` (sway refuses root)."""
    if as_nobody and os.getuid() == 0:
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--pdeathsig", "TERM"]
    return ["setpriv", "--pdeathsig", "TERM"]


def socket_in(directory, pattern):
    """The first name in `directory` that matches `pattern`, or None."""
    try:
        names = os.listdir(directory)
    except FileNotFoundError:
        return None
    found = sorted(n for n in names if re.fullmatch(pattern, n))
    return found[0] if found else None


def passable(path):
    """Whether every folder down to `path` lets others through."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def tail(path, lines=8):
    """The last lines of a log, on one line."""
    try:
        with open(path, errors="replace") as f:
            return " | ".join(line.strip() for line in f.readlines()[-lines:])
    except OSError:
        return "(no log)"


class Processes:
    """Programs started on a desktop, each with a kind, ended in reverse order."""

    def __init__(self):
        self.procs = []

    def add(self, proc, kind):
        proc.kind = kind
        self.procs.append(proc)
        return proc

    def running(self, kind):
        return [p for p in self.procs if p.kind == kind and p.poll() is None]

    def stop(self, keep=()):
        kept = []
        for proc in reversed(self.procs):
            if proc.kind in keep:
                kept.append(proc)
            else:
                stop_process(proc)
        self.procs = list(reversed(kept))


class Bus:
    """A dbus-daemon of our own (the session's configuration, as
    dbus-run-session starts it), in a process group of its own so that the
    services it started end with it. Its environment is theirs: HOME,
    WAYLAND_DISPLAY and the desktop's name reach what it activates."""

    def __init__(self, what, env, log):
        self.what = what
        with open(log, "ab") as out:
            self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                         stdout=subprocess.PIPE, stderr=out, env=env, start_new_session=True)
        self.proc.own_group = True
        self.address = read_line(self.proc, f"the {what} to give its address", 10)
        if not self.address:
            raise Failure(f"the {what} gave no address")

    def stop(self):
        stop_process(self.proc)


AT_SPI_LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")


class AccessibilityBus:
    """AT-SPI's bus on a session bus, as a desktop has it: GTK programs
    started with NO_AT_BRIDGE=0 can then be read and driven."""

    def __init__(self, env, log):
        launcher = next((p for p in AT_SPI_LAUNCHERS if os.access(p, os.X_OK)), None)
        if launcher is None:
            raise Failure("no at-spi-bus-launcher (package at-spi2-core)")
        with open(log, "ab") as out:
            self.proc = subprocess.Popen([launcher, "--launch-immediately"], stdout=out, stderr=out, env=env)
        wait_for(lambda: run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus.GetAddress"], "asking for the accessibility bus", env=env,
                             check=False).returncode == 0, "the accessibility bus", 30)

    def stop(self):
        # Its registry daemon ends with it.
        stop_process(self.proc)


class AccessibleBuses:
    """A session bus of its own with AT-SPI's bus on it, for one case on a
    desktop that has none: `env` leads a program to them."""

    def __init__(self, work, env=None):
        self.work = work
        self.base_env = env
        self.bus = None
        self.at_spi = None
        self.env = {}

    def start(self):
        base = dict(self.base_env if self.base_env is not None else os.environ)
        self.bus = Bus("session bus", base, os.path.join(self.work, "session-bus.log"))
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        self.at_spi = AccessibilityBus(dict(base, **self.env), os.path.join(self.work, "at-spi.log"))

    def stop(self):
        for bus in (self.at_spi, self.bus):
            if bus is not None:
                bus.stop()
        self.at_spi = self.bus = None


class DesktopSession:
    """The base of every private desktop. A subclass names itself and its
    program and fills in `launch` (start the server with this environment)
    and `wait_ready`; it may add to `session_env` and `prepare` files in
    HOME before the start."""

    name = "desktop"  # as messages and scratch folders name it
    program = None  # the server's executable, for its version
    as_nobody = False  # runs as nobody when we are root
    session_bus = False  # a session bus of its own, started before the server
    system_bus = False  # a private bus as the system bus (DBUS_SYSTEM_BUS_ADDRESS)
    accessibility = False  # AT-SPI's bus, on the session bus
    stop_grace = 5  # seconds the server has to end on SIGTERM
    keep_kinds = ()  # kinds of programs that outlive a case (a stand-in keyboard)

    def __init__(self, work, layout="us"):
        self.work = os.path.abspath(work)
        self.layout = layout
        self.root = None
        self.home = None
        self.runtime = None
        self.env = None
        self.proc = None
        self.version = None
        self.buses = []
        self.procs = Processes()
        self.log = os.path.join(self.work, f"{self.name}.log")
        os.makedirs(self.work, exist_ok=True)
        atexit.register(self.stop)

    # ------------------------------------------------------------ start and stop

    def start(self):
        end_on_signals()
        unprivileged_server = self.as_nobody and os.getuid() == 0
        # A server run as nobody must reach its folders: where the work is
        # closed to others, they go to the temporary folder.
        where = self.work if not unprivileged_server or passable(self.work) else tempfile.gettempdir()
        self.root = tempfile.mkdtemp(prefix=f"vrisk-{self.name}.", dir=where)
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(os.path.join(self.home, ".config"))
        os.mkdir(self.runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_STATE_HOME=os.path.join(self.home, ".local", "state"),
                   # Typed text is read, and Wine reads its command line, through a UTF-8 locale.
                   LC_ALL="C.UTF-8")
        env.update(self.session_env())
        self.prepare(env)
        if unprivileged_server:
            # The server reads and writes these.
            os.chmod(self.root, 0o755)
            for path in (self.home, self.runtime):
                for folder, _, files in os.walk(path):
                    os.chown(folder, NOBODY, NOBODY)
                    for name in files:
                        os.chown(os.path.join(folder, name), NOBODY, NOBODY)
        if self.system_bus:
            bus = self._bus("private system bus", env)
            env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
        if self.session_bus:
            bus = self._bus("session bus", env)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        with open(self.log, "ab") as log:
            self.proc = self.launch(env, log)
        self.env = env
        try:
            self.wait_ready()
        except Failure as failure:
            raise Failure(f"{failure}: {self.log_tail()}")
        if self.accessibility:
            self.buses.append(AccessibilityBus(self.env, os.path.join(self.root, "at-spi.log")))
        self.version = self.read_version()
        return self

    def _bus(self, what, env):
        bus = Bus(what, env, os.path.join(self.root, what.replace(" ", "-") + ".log"))
        self.buses.append(bus)
        return bus

    def stop(self):
        """Ends what the session started, the server last but its buses;
        safe to call again."""
        self.procs.stop()
        if self.proc is not None:
            self.end_server()
            self.proc = None
        for bus in reversed(self.buses):
            bus.stop()
        self.buses = []
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def export(self):
        """This session's environment as the runner's own: for a suite or a
        bench whose tools and programs all run on this desktop."""
        os.environ.clear()
        os.environ.update(self.env)

    def pids(self):
        """The session's own processes (its server, buses and the programs it
        keeps): a bench tells their CPU time from other programs'."""
        procs = [self.proc] + [bus.proc for bus in self.buses] + [p for p in self.procs.procs
                                                                   if p.kind in self.keep_kinds]
        return [p.pid for p in procs if p is not None and p.poll() is None]

    def log_tail(self, lines=8):
        return tail(self.log, lines)

    def wait_up(self, condition, what, timeout):
        """Waits for `condition` while the server runs; fails at once, with
        its log's last lines, when it ends."""
        def check():
            if self.proc.poll() is not None:
                raise Failure(f"{self.name} ended at start (status {self.proc.returncode})")
            return condition()
        return wait_for(check, what, timeout)

    # ------------------------------------------------------------ what a kind fills in

    def session_env(self):
        """What this kind adds to the environment before its start."""
        return {}

    def prepare(self, env):
        """Files in HOME or the runtime directory before the start."""

    def launch(self, env, log):
        """Starts the server (a Popen) with `env`, its output to `log`."""
        raise NotImplementedError

    def wait_ready(self):
        """Returns once the server takes clients, with what a program needs
        to reach it (the socket it chose) added to `env`."""

    def end_server(self):
        """Ends the server (and what lives beside it: a window manager, a
        Wine server), its buses still there."""
        stop_process(self.proc, grace=self.stop_grace)

    def native(self, window):
        """Whether a window the desktop lists is its own client's (not one
        through XWayland)."""
        return True

    def read_version(self):
        """The server's own words for its version ("sway version 1.7"): a
        suite can say which it ran on."""
        if not self.program:
            return None
        done = run([self.program, "--version"], f"{self.program} --version", env=self.env, check=False)
        text = (done.stdout or done.stderr).decode(errors="replace").strip()
        return text.splitlines()[0] if text else None

    # ------------------------------------------------------------ programs on it

    def popen(self, cmd, kind, env=None, **kwargs):
        """Starts a program on this desktop, ended with the case (or the session)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        return self.procs.add(subprocess.Popen(cmd, env=full_env, **kwargs), kind)

    def stop_programs(self):
        """Ends the programs a case started on the desktop, but those of the
        kinds the session keeps."""
        self.procs.stop(keep=self.keep_kinds)
