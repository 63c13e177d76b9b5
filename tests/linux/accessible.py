"""The AT-SPI side of the Linux window tests: the program found by process id,
its windows and controls found by accessible name and role, their texts,
states and actions. Needs Debian's python3-pyatspi and an accessibility bus."""

import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from harness import Failure, wait_for  # noqa: E402

# A call to a program that does not answer fails after 5 s, not 25.
pyatspi.setTimeout(5000, 15000)


def alive(accessible):
    try:
        accessible.getRole()
        return True
    except Exception:
        return False


def states(accessible):
    accessible.clearCache()
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def descendants(accessible):
    """Every object below `accessible`, depth first."""
    try:
        children = list(accessible)
    except Exception:
        return
    for child in children:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, -1)


def press(accessible, action="click"):
    actions = accessible.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == action:
            actions.doAction(i)
            return
    raise Failure(f"{accessible.name} has no {action} action")


def action_key_binding(accessible, action="click"):
    actions = accessible.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == action:
            return actions.getKeyBinding(i)
    return None


class Program:
    """The accessible objects of one running vrisk process."""

    def __init__(self, pid, timeout=20):
        self.pid = pid
        self.app = wait_for(self._find_app, f"process {pid} on the accessibility bus", timeout)

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        self.app.clearCache()
        return [w for w in self.app if w is not None and alive(w)]

    def window(self, role, name=None, timeout=15):
        def find():
            for w in self.windows():
                if w.getRole() == role and (name is None or w.name == name):
                    return w
            return None
        what = f"a window ({role}{', ' + repr(name) if name else ''}) of process {self.pid}"
        return wait_for(find, what, timeout)

    def main_window(self, timeout=15):
        return self.window(pyatspi.ROLE_FRAME, timeout=timeout)

    def boxes(self):
        return [w for w in self.windows() if w.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)]

    def control(self, name, timeout=15):
        def find():
            for w in self.windows():
                if w.getRole() != pyatspi.ROLE_FRAME:
                    continue
                for acc in descendants(w):
                    if acc.name == name:
                        return acc
            return None
        return wait_for(find, f"the control {name} of process {self.pid}", timeout)

    def log(self):
        return text_of(self.control("Memo1"))

    def wait_log(self, condition, what, timeout=15):
        """Waits until condition(log text) holds; returns the log."""
        holder = {}

        def check():
            holder["log"] = self.log()
            return condition(holder["log"])
        try:
            wait_for(check, what, timeout)
        except Failure as failure:
            raise Failure(f"{failure}; the log ends {holder.get('log', '')[-200:]!r}")
        return holder["log"]

    def set_command_window(self, text):
        edit_keys = self.control("EditKeys")
        edit_keys.queryEditableText().setTextContents(text)
        wait_for(lambda: text_of(edit_keys) == text, f"the command window to read {text!r}", 10)

    def send_it(self):
        press(self.control("ButtonDOit"))


def box_text(box):
    """The message of a box: its one label that is not a button's."""
    labels = [a for a in descendants(box) if a.getRole() == pyatspi.ROLE_LABEL]
    return labels[0].name if labels else None


def box_button(box, name="OK"):
    for acc in descendants(box):
        if acc.getRole() == pyatspi.ROLE_PUSH_BUTTON and acc.name == name:
            return acc
    raise Failure(f"the box {box.name!r} has no {name} button")
