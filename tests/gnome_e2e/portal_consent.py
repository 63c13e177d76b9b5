#!/usr/bin/python3
"""Answers the remote-desktop portal's dialog (xdg-desktop-portal-gnome's
"Remote desktop") as a user would, through AT-SPI: turns on "Allow remote
interaction" and presses Share, or presses Cancel. With --remember it also
turns on "Remember this selection" where the dialog has it (GNOME 48 shows it
turned on already). Controls are found by their labels and roles, not by
their places: GNOME 43 and 48 lay the dialog out differently (48 puts
"Remember This Selection" first, calls its buttons `button` where 43 says
`push button`, and gives its list row the check box's label too). Waits for the dialog at most --within seconds;
exits 0 once it pressed, 1 when no dialog came or it could not be answered.

  portal_consent.py share|cancel [--remember] [--within SECONDS]
"""

import argparse
import sys
import time

import pyatspi

PORTAL = "xdg-desktop-portal-gnome"
BUTTON_ROLES = ("push button", "button")


def normal(text):
    """A label as a user reads it: no mnemonic, any case."""
    return (text or "").replace("_", "").strip().casefold()


def labels(node):
    """What a control is called: its own name, and the labels inside it
    (GTK 4 of GNOME 43 names a button "_Share Share", its label "Share")."""
    found = {normal(node.name)}
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and child.getRoleName() == "label":
            found.add(normal(child.name))
    return found


def find_all(node, pred, depth=0, found=None):
    found = [] if found is None else found
    if pred(node):
        found.append(node)
    if depth > 16:
        return found
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            find_all(child, pred, depth + 1, found)
    return found


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def control(frame, roles, text):
    """The control of one of these roles labelled `text` that acts, or None.
    GTK 4 gives a list row the label of the check box in it: the row has no
    action, the check box has."""
    matches = find_all(frame, lambda n: n.getRoleName() in roles and text in labels(n))
    acting = [n for n in matches if actions(n)]
    return (acting or matches or [None])[0]


def act(node, names):
    """Does the node's action of one of these names (its first one if none)."""
    found = actions(node)
    index = next((found.index(n) for n in names if n in found), 0)
    node.queryAction().doAction(index)


def dialogs(desktop):
    """The portal's windows now, newest last."""
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != PORTAL:
            continue
        for j in range(app.childCount):
            frame = app.getChildAtIndex(j)
            if frame is not None:
                yield frame


def check(box):
    if not box.getState().contains(pyatspi.STATE_CHECKED):
        act(box, ("toggle", "click", "activate"))


def wait_state(node, state, seconds):
    until = time.monotonic() + seconds
    while not node.getState().contains(state):
        if time.monotonic() >= until:
            return False
        time.sleep(0.05)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("answer", choices=["share", "cancel"])
    parser.add_argument("--remember", action="store_true")
    parser.add_argument("--within", type=float, default=20)
    args = parser.parse_args()
    deadline = time.monotonic() + args.within
    desktop = pyatspi.Registry.getDesktop(0)
    wanted = "share" if args.answer == "share" else "cancel"
    while time.monotonic() < deadline:
        for frame in dialogs(desktop):
            allow = control(frame, ("check box",), "allow remote interaction")
            button = control(frame, BUTTON_ROLES, wanted)
            if allow is None or button is None:
                continue
            if args.answer == "share":
                check(allow)
                remember = control(frame, ("check box",), "remember this selection")
                if args.remember and remember is not None:
                    check(remember)
            # Share becomes sensitive once something is allowed.
            if not wait_state(button, pyatspi.STATE_SENSITIVE, 5):
                print(f"the portal's {wanted.title()} button stayed insensitive")
                return 1
            act(button, ("click", "press", "activate"))
            print(f"pressed {wanted.title()}")
            return 0
        time.sleep(0.1)
    print("no dialog of the portal's came")
    return 1


if __name__ == "__main__":
    sys.exit(main())
