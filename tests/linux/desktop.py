"""What the Linux window tests do on the X desktop besides reading windows
(x11_session's XWindows): keys typed as a user types them, the screen's
pixels and pictures of it, and the processes of a program."""

import os
import subprocess

from harness import Failure  # on the path through the suite


def key(*keys):
    """Keys typed into whichever window has the focus (xdotool's names)."""
    subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True, timeout=15)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)


class ScreenImage:
    """Pixels of the screen: `rgb` holds width x height pixels, three bytes each."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixels(self):
        rgb = self.rgb
        return [(rgb[i], rgb[i + 1], rgb[i + 2]) for i in range(0, len(rgb), 3)]

    def save(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        subprocess.run(["/usr/bin/convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgb:-", path],
                       input=bytes(self.rgb), check=True, timeout=30)


def screen_image(extents, d=None):
    """The rectangle (x, y, width, height) of the X screen as the server holds
    it, cut to the screen. Read with GetImage on the root window, not with
    xwd: where windows use a visual other than the root's (GTK's do), xwd
    builds its picture window by window and shows a window that overlaps
    another of its visual, such as a box over its main window, all black."""
    from Xlib import X, display
    d = d or display.Display()
    screen = d.screen()
    x, y, width, height = extents
    left, top = max(x, 0), max(y, 0)
    right, bottom = min(x + width, screen.width_in_pixels), min(y + height, screen.height_in_pixels)
    if right <= left or bottom <= top:
        raise Failure(f"the rectangle {extents} is not on the screen")
    image = screen.root.get_image(left, top, right - left, bottom - top, X.ZPixmap, 0xffffffff)
    formats = {f.depth: f.bits_per_pixel for f in d.display.info.pixmap_formats}
    if image.depth != 24 or formats.get(24) != 32 or d.display.info.image_byte_order != X.LSBFirst:
        raise Failure(f"a screen of depth {image.depth}, {formats.get(image.depth)} bits a pixel: "
                      "only 24 in 32, least significant byte first, is read here")
    data = image.data
    rgb = bytearray(len(data) // 4 * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    return ScreenImage(right - left, bottom - top, rgb)


def screenshot(extents, path, margin=4):
    """The rectangle (x, y, width, height) of the X screen, saved as a picture."""
    x, y, width, height = extents
    screen_image((x - margin, y - margin, width + 2 * margin, height + 2 * margin)).save(path)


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
