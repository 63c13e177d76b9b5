"""What the Linux window tests do on the X desktop besides reading windows
(x11_session's XWindows): keys typed as a user types them, screenshots, and
the processes of a program."""

import os
import subprocess


def key(*keys):
    """Keys typed into whichever window has the focus (xdotool's names)."""
    subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True, timeout=15)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)


def screenshot(extents, path, margin=4):
    """The rectangle (x, y, width, height) of the X screen, saved as a picture."""
    x, y, width, height = extents
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True, timeout=30)
    geometry = f"{width + 2 * margin}x{height + 2 * margin}+{max(x - margin, 0)}+{max(y - margin, 0)}"
    subprocess.run(["/usr/bin/convert", "xwd:-", "-crop", geometry, "+repage", path],
                   input=xwd.stdout, check=True, timeout=30)


def processes_of(executable):
    """Ids of the running processes of `executable`."""
    target = os.path.realpath(executable)
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == target:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids
