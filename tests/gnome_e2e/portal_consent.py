#!/usr/bin/python3
"""Answers the remote-desktop portal's dialog (xdg-desktop-portal-gnome's
"Remote desktop") as a user would, through AT-SPI: turns on "Allow remote
interaction" and presses Share, or presses Cancel. Waits for the dialog at
most --within seconds; exits 0 once it pressed, 1 when no dialog came.

  portal_consent.py share|cancel [--within SECONDS]
"""

import argparse
import sys
import time

import pyatspi


def find(node, pred, depth=0):
    if pred(node):
        return node
    if depth > 16:
        return None
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and (found := find(child, pred, depth + 1)):
            return found
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("answer", choices=["share", "cancel"])
    parser.add_argument("--within", type=float, default=20)
    args = parser.parse_args()
    deadline = time.monotonic() + args.within
    desktop = pyatspi.Registry.getDesktop(0)
    while time.monotonic() < deadline:
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != "xdg-desktop-portal-gnome" or not app.childCount:
                continue
            frame = app.getChildAtIndex(app.childCount - 1)
            allow = find(frame, lambda n: n.getRoleName() == "check box")
            label = "Share" if args.answer == "share" else "Cancel"
            button = find(frame, lambda n: n.getRoleName() == "push button" and label in (n.name or ""))
            if allow is None or button is None:
                continue
            if args.answer == "share" and not allow.getState().contains(pyatspi.STATE_CHECKED):
                allow.queryAction().doAction(0)
            # Share becomes sensitive once something is allowed.
            until = time.monotonic() + 5
            while not button.getState().contains(pyatspi.STATE_SENSITIVE) and time.monotonic() < until:
                time.sleep(0.05)
            button.queryAction().doAction(0)
            print(f"pressed {label}")
            return 0
        time.sleep(0.1)
    print("no dialog of the portal's came")
    return 1


if __name__ == "__main__":
    sys.exit(main())
