#!/usr/bin/python3
"""End-to-end tests of the Linux window: vrisk started as a user starts it, its
window read and driven through AT-SPI, its X windows checked with Xlib.

Run by scripts/test-linux-window inside an X session with a window manager and
an accessibility bus. Every wait has a deadline and names what it awaited.
Prints one line per case and ends with "window: N passed, M failed, K skipped".

  window_test.py --vrisk dist/linux/vrisk --keylog build/.../tests/x11/x11_keylog
                 --work DIR [--screenshot docs/window-linux.png] [--only TEXT]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from collections import Counter

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import accessible  # noqa: E402
from accessible import Program, box_button, box_text, press, states, text_of  # noqa: E402
from desktop import key, processes_of, screen_image, screenshot, type_text  # noqa: E402
from harness import Cases, Failure, wait_for  # noqa: E402
from x11_session import XWindows  # noqa: E402

CAPTION = "vrisk (11/5/16 ur) "
USAGE_START = "vrisk   sendkeys to any app, but created to torment Zindle."
DONE = "(vrisksend done)"
PREVIEW_END = "-------------(not-sent preview above)-----------------"
TARGET = "vrisk window test target"

# The window's frame, and the controls' rectangles in a client area of 524 x 346
# with the sides that follow a resize: (name, left, top, width, height, anchors).
FRAME = (596, 266, 532, 373)
LAYOUT = [
    ("editwname", 8, 8, 507, 21, "ltr"),
    ("EditKeys", 8, 40, 507, 21, "ltr"),
    ("ButtonDOit", 441, 64, 75, 25, "tr"),
    ("Memo1", 8, 96, 507, 241, "ltrb"),
]
DESIGN_CLIENT = (524, 346)

# What GTK, GLib and their friends print when a call goes wrong.
TOOLKIT_COMPLAINT = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|Pango|Atk|atk-bridge)-(CRITICAL|WARNING)")


class Suite:
    def __init__(self, args):
        self.args = args
        self.desktop = XWindows()
        self.started = []
        self.targets = []
        self.cases = Cases("window", only=args.only)
        self.serial = 0

    # ------------------------------------------------------------ running vrisk

    def start(self, *items, env=None, program=None):
        """Starts vrisk (or `program`) with `items`; its stderr goes to a file
        that is checked for toolkit complaints when the case ends."""
        self.serial += 1
        err_path = os.path.join(self.args.work, f"run{self.serial}.stderr")
        out_path = os.path.join(self.args.work, f"run{self.serial}.stdout")
        with open(err_path, "wb") as err, open(out_path, "wb") as out:
            proc = subprocess.Popen([program or self.args.vrisk, *items], stdout=out, stderr=err, env=env)
        proc.err_path = err_path
        proc.out_path = out_path
        self.started.append(proc)
        return proc

    def target(self, title=TARGET):
        """A keylog window to send keys to; returns once it is shown."""
        self.serial += 1
        log = os.path.join(self.args.work, f"target{self.serial}.log")
        proc = subprocess.Popen([self.args.keylog, "--title", title, "--log", log],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.targets.append(proc)

        def ready():
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    return any(line.startswith("ready ") for line in f)
            except FileNotFoundError:
                return False
        wait_for(ready, f'the keylog window "{title}" to open', 15)
        self.desktop.window(proc.pid, title)
        return proc

    @staticmethod
    def wait_exit(proc, what, timeout=15):
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"vrisk did not end within {timeout} s {what}")

    def expect_exit(self, proc, status, what, timeout=15):
        got = self.wait_exit(proc, what, timeout)
        if got != status:
            raise Failure(f"vrisk exit status {got} {what}, expected {status}")

    def main_window(self, proc, caption=CAPTION):
        """The X window of proc's main window, once it has `caption`."""
        return self.desktop.window(proc.pid, caption)

    def close(self, proc, caption=CAPTION):
        self.desktop.close(self.main_window(proc, caption))

    def stop_all(self):
        for proc in self.targets:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.targets = []
        for proc in self.started:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        complaints = []
        for proc in self.started:
            with open(proc.err_path, encoding="utf-8", errors="replace") as err:
                complaints += [line.strip() for line in err if TOOLKIT_COMPLAINT.search(line)]
        self.started = []
        if complaints:
            raise Failure("the toolkit complained on stderr:\n  " + "\n  ".join(complaints[:10]))

    def case(self, name, fn):
        self.cases.run(name, fn, cleanup=self.stop_all)

    # ------------------------------------------------------------ cases

    def preview(self):
        proc = self.start("aSome Title", "kxyz", "k1, 2")
        program = Program(proc.pid)
        frame = wait_for(lambda: (f := program.main_window()) and f.name == CAPTION and f,
                         f"the caption {CAPTION!r}", 15)
        log = program.wait_log(lambda log: log.endswith(PREVIEW_END), "the preview's end line")
        problems = []
        if frame.name != CAPTION:
            problems.append(f"caption {frame.name!r}, expected {CAPTION!r}")
        target = text_of(program.control("editwname"))
        if target != "Some Title":
            problems.append(f"editwname reads {target!r}, expected 'Some Title'")
        commands = text_of(program.control("EditKeys"))
        if commands != '"aSome Title" kxyz "k1, 2"':
            problems.append(f"EditKeys reads {commands!r}, expected '\"aSome Title\" kxyz \"k1, 2\"'")
        if not log.startswith(USAGE_START + " "):
            problems.append(f"the log starts {log[:70]!r}, expected the usage text")
        tail = f"\r\naSome Title\r\nkxyz\r\nk1, 2\r\n{DONE}\r\n{PREVIEW_END}"
        if not log.endswith(tail):
            problems.append(f"the log ends {log[-len(tail) - 20:]!r}, expected {tail!r}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))
        self.expect_log_end_shown(program)
        if self.args.screenshot:
            # Once the window manager has put the frame where it belongs.
            wait_for(lambda: tuple(frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)) == FRAME,
                     f"the frame at {FRAME}", 10)
            screenshot(FRAME, self.args.screenshot)
        self.close(proc)
        self.expect_exit(proc, 0, "after its window was closed following a preview")
        self.expect_no_process_left()

    def controls(self):
        proc = self.start("aSome Title", "kxyz")
        program = Program(proc.pid)
        program.wait_log(lambda log: log.endswith(PREVIEW_END), "the preview's end line")
        want = {  # name: (role, tooltip, editable, single line)
            "editwname": (pyatspi.ROLE_TEXT, "target name, probably extracted from command window", False, True),
            "EditKeys": (pyatspi.ROLE_TEXT, "command window", True, True),
            "ButtonDOit": (pyatspi.ROLE_PUSH_BUTTON, "", False, False),
            "Memo1": (pyatspi.ROLE_TEXT, "", False, False),
        }
        problems = []
        for name, (role, tooltip, editable, single) in want.items():
            control = program.control(name)
            got = states(control)
            if control.getRole() != role:
                problems.append(f"{name} has the role {control.getRoleName()}, expected {role}")
            if control.description != tooltip:
                problems.append(f"{name}'s tooltip is {control.description!r}, expected {tooltip!r}")
            if ("editable" in got) != editable:
                problems.append(f"{name} is {'' if 'editable' in got else 'not '}editable")
            if role == pyatspi.ROLE_TEXT and ("single line" in got) != single:
                problems.append(f"{name} states {sorted(got)}: expected {'single' if single else 'multi'} line")
        if action_key := accessible.action_key_binding(program.control("ButtonDOit")):
            if action_key.lower() != "<alt>s":
                problems.append(f"ButtonDOit's key is {action_key!r}, expected Alt+S")
        else:
            problems.append("ButtonDOit has no mnemonic key")

        # Read-only means read-only to assistive technology too.
        editwname = program.control("editwname")
        editwname.queryEditableText().setTextContents("changed")
        if text_of(editwname) != "Some Title":
            problems.append(f"editwname took a new text: {text_of(editwname)!r}")

        bars = [a for a in accessible.descendants(program.control("Memo1").parent)
                if a.getRole() == pyatspi.ROLE_SCROLL_BAR and {"vertical", "showing"} <= states(a)]
        if len(bars) != 1:
            problems.append(f"Memo1 has {len(bars)} vertical scroll bars showing, expected 1")

        # The command window has the focus first; Tab walks EditKeys, ButtonDOit,
        # Memo1, editwname and back.
        if "focused" not in states(program.control("EditKeys")):
            problems.append("EditKeys does not have the focus at start")
        self.desktop.activate(self.main_window(proc))
        for name in ["ButtonDOit", "Memo1", "editwname", "EditKeys"]:
            key("Tab")
            try:
                wait_for(lambda: "focused" in states(program.control(name)), f"Tab to focus {name}", 5)
            except Failure as failure:
                problems.append(str(failure))
                break
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def layout(self):
        proc = self.start("ot+")
        program = Program(proc.pid)
        frame = program.main_window()
        wait_for(lambda: tuple(frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)) == FRAME,
                 f"the window's frame at {FRAME} (left, top, width, height)", 10)
        problems = self.layout_problems(program)
        # Resizing: the entries stretch, the button keeps to the right, the log takes the rest.
        window = self.main_window(proc)
        subprocess.run(["xdotool", "windowsize", str(window.id), "640", "430"], check=True, timeout=10)
        client = program.control("editwname").parent
        wait_for(lambda: tuple(client.queryComponent().getExtents(pyatspi.WINDOW_COORDS))[2:] == (640, 430),
                 "the client area to be 640 x 430", 10)
        problems += [f"after resizing: {p}" for p in self.layout_problems(program)]
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

        # ot+ keeps the window above the others, ot- lets it go.
        above = "_NET_WM_STATE_ABOVE"
        wait_for(lambda: above in self.desktop.states(window), f"{above} after ot+", 10)
        program.set_command_window("ot-")
        program.send_it()
        wait_for(lambda: above not in self.desktop.states(window), f"no {above} after ot-", 10)

    @staticmethod
    def layout_problems(program):
        client = program.control("editwname").parent.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        grow_w, grow_h = client.width - DESIGN_CLIENT[0], client.height - DESIGN_CLIENT[1]
        problems = []
        for name, left, top, width, height, anchors in LAYOUT:
            if "r" in anchors:
                if "l" in anchors:
                    width += grow_w
                else:
                    left += grow_w
            if "b" in anchors:
                height += grow_h
            control = program.control(name)
            # The log's rectangle is its frame with the scroll bar.
            shown = control.parent if name == "Memo1" else control
            rect = tuple(shown.queryComponent().getExtents(pyatspi.WINDOW_COORDS))
            if rect != (left, top, width, height):
                problems.append(f"{name} at {rect}, expected {(left, top, width, height)}")
        return problems

    def send_it_click(self):
        proc = self.start("aSome Title", "kxyz")
        program = Program(proc.pid)
        program.wait_log(lambda log: log.endswith(PREVIEW_END), "the preview's end line")
        # More lines than the log shows, so that its end is out of view unless scrolled.
        program.set_command_window("ow5 " + " ".join(["d"] * 30))
        program.send_it()
        tail = "\r\now5" + "\r\nd" * 30 + f"\r\n{DONE}"
        program.wait_log(lambda log: log.endswith(tail), "the Send It run's lines at the end of the log")
        commands = text_of(program.control("EditKeys"))
        if commands != "ow5 " + " ".join(["d"] * 30):
            raise Failure(f"EditKeys reads {commands!r} after the run")
        self.expect_log_end_shown(program)
        self.close(proc)
        self.expect_exit(proc, 0, "after a preview and a run without errors")

    def alt_s(self):
        proc = self.start("aSome Title", "kxyz")
        program = Program(proc.pid)
        program.wait_log(lambda log: log.endswith(PREVIEW_END), "the preview's end line")
        program.set_command_window("ow5 d")
        self.desktop.activate(self.main_window(proc))
        edit_keys = program.control("EditKeys")
        edit_keys.queryComponent().grabFocus()
        wait_for(lambda: "focused" in states(edit_keys), "EditKeys to have the focus", 5)
        # Enter first: were it to press the button, a run of "ow5 d" would come
        # before the run Alt+S starts, whose last item is ow7.
        key("Return", "End")
        type_text(" ow7")
        key("alt+s")
        log = program.wait_log(lambda log: log.endswith(f"\r\now5\r\nd\r\now7\r\n{DONE}"),
                               "the Alt+S run of 'ow5 d ow7' at the end of the log")
        runs = log.count(DONE)
        if runs != 2:
            raise Failure(f"{runs} end lines in the log, expected 2 (the preview's and Alt+S's): "
                          "Enter pressed the button")

    def error_in_send_it(self):
        proc = self.start()
        program = Program(proc.pid)
        main = self.main_window(proc)
        program.set_command_window("wabc")
        program.send_it()
        box = program.window(pyatspi.ROLE_ALERT, "vrisk")
        self.expect_owned_box(proc, "vrisk", main, modal=True)
        if box_text(box) != "'abc' is not a valid integer value":
            raise Failure(f"the box says {box_text(box)!r}")
        press(box_button(box))
        wait_for(lambda: not program.boxes(), "the box to go after OK", 10)
        self.close(proc)
        self.expect_exit(proc, 2, "after an error was reported")

    def go_blank(self):
        proc = self.start("go")
        program = Program(proc.pid)
        box = program.window(pyatspi.ROLE_ALERT, "Error")
        main = self.main_window(proc)
        self.expect_owned_box(proc, "Error", main, modal=True)
        if box_text(box) != 'vrisk:"go" with blank command-line!':
            raise Failure(f"the error box says {box_text(box)!r}")
        if not self.desktop.viewable(main):
            raise Failure("the window is not shown while its error box is")
        press(box_button(box))
        program.wait_log(lambda log: log.endswith('  ERROR:"go" with blank command-line!'),
                         "the error at the end of the log")
        # The window stays and still works.
        program.set_command_window("d")
        program.send_it()
        program.wait_log(lambda log: log.endswith(f"\r\nd\r\n{DONE}"), "a run after the error")
        if not self.desktop.viewable(main):
            raise Failure("the window went after the error box")
        self.close(proc)
        self.expect_exit(proc, 2, "after an error was reported")

    def go_runs(self):
        # d keeps the window open: it is shown again and stays.
        proc = self.start("go", "d")
        program = Program(proc.pid)
        program.wait_log(lambda log: log.endswith(f"\r\nd\r\n{DONE}"), "the run of d in the log")
        main = self.main_window(proc)
        wait_for(lambda: self.desktop.viewable(main), "the window to be shown again", 10)
        program.set_command_window("ow5")
        program.send_it()
        program.wait_log(lambda log: log.count(DONE) == 2, "a second run in the window that stayed")
        self.close(proc)
        self.expect_exit(proc, 0, "after go d and a run without errors")

        # Without d the program ends by itself.
        proc = self.start("go", "ow5")
        self.expect_exit(proc, 0, "by itself after go ow5", timeout=20)
        self.expect_no_process_left()

    def close_hidden(self):
        # go hides the window; d would show it again at the end of the run.
        # A hidden window is not on the accessibility bus: start-up has set the
        # caption before it hid the window, and d takes no time, so once the
        # window is hidden with its caption the run is in its pause.
        proc = self.start("go", "d", "w3000")
        main = self.main_window(proc)
        wait_for(lambda: not self.desktop.viewable(main), "the go run to hide the window", 10)
        self.desktop.close(main)
        # The run is stopped, and a stopped run counts as a failure.
        self.expect_exit(proc, 8, "after its hidden window was closed during its pause", timeout=5)
        self.expect_no_process_left()

    def close_during_run(self):
        self.target()
        # A pause long enough to outlast reading the log and closing the
        # window on a loaded machine: the close must be what ends it.
        for commands, what in [("w60000", "a w pause"), (f'"a{TARGET}" z', "a z wait with no limit")]:
            proc = self.start()
            program = Program(proc.pid)
            program.set_command_window(commands)
            program.send_it()
            last = commands.split()[-1]
            program.wait_log(lambda log: log.endswith("\r\n" + last), f"the run to reach {last}")
            self.close(proc)
            self.expect_exit(proc, 8, f"after its window was closed during {what}", timeout=5)
        self.expect_no_process_left()

    def unowned_box(self):
        self.target()
        proc = self.start()
        program = Program(proc.pid)
        main = self.main_window(proc)
        program.set_command_window(f'"a{TARGET}" k{{F4')
        program.send_it()
        box = program.window(pyatspi.ROLE_DIALOG, "SendKeys")
        if box_text(box) != "No Close":
            raise Failure(f"the SendKeys box says {box_text(box)!r}")
        self.expect_owned_box(proc, "SendKeys", None, modal=False)
        # While it waits the window is usable: a second run goes through.
        program.set_command_window("ow5 d")
        program.send_it()
        program.wait_log(lambda log: log.endswith(f"\r\now5\r\nd\r\n{DONE}"), "a run while the box waits")
        if not program.boxes():
            raise Failure("the box went away by itself")
        press(box_button(box))
        program.wait_log(lambda log: log.count(DONE) == 2, "the first run to end after OK")
        if not self.desktop.viewable(main):
            raise Failure("the window is not shown")
        self.close(proc)
        # A SendKeys box counts as an error of the run: No Close is a malformed rune.
        self.expect_exit(proc, 2, "after the box and two runs")

    def no_display(self):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        proc = self.start("aSome Title", env=env)
        self.expect_exit(proc, 9, "without a display", timeout=10)
        with open(proc.err_path, encoding="utf-8", errors="replace") as err:
            said = err.read()
        if "vrisk: cannot open the X display" not in said:
            raise Failure(f"stderr says {said!r}, expected why it cannot start")

    def error_box_on_screen(self):
        # What a person sees, read from the screen: AT-SPI reads a box's text
        # whether or not it was ever drawn.
        proc = self.start("go", "a!No such window")
        program = Program(proc.pid)
        box = program.window(pyatspi.ROLE_ALERT, "Error")
        label = wait_for(lambda: next((a for a in accessible.descendants(box) if a.getRole() == pyatspi.ROLE_LABEL),
                                      None), "the error box's message", 10)
        button = box_button(box)
        log = program.control("Memo1")
        frame = program.main_window()

        def parts():
            box_at = extents_of(box)
            return [("the box's message", extents_of(label)), ("the box's OK button", extents_of(button)),
                    ("the log beside the box", largest_part_outside(extents_of(log), box_at))]
        self.expect_text_drawn(parts, "the error box and the log behind it", [frame, box])

        # While the box waits, the window behind it is drawn again where the
        # box leaves it, and the box where it goes.
        box_at = extents_of(box)
        covered = intersection(extents_of(log), box_at)
        if covered is None:
            raise Failure(f"the box at {box_at} does not cover the log at {extents_of(log)}")
        covered_before = screen_image(covered, self.desktop.d).rgb
        subprocess.run(["xdotool", "windowmove", str(self.desktop.window(proc.pid, "Error").id), "20", "20"],
                       check=True, timeout=10)
        wait_for(lambda: intersection(extents_of(box), covered) is None, "the box to move off the log", 10)

        def uncovered():
            beside = largest_part_outside(extents_of(log), covered)
            return [("the log where the box was", covered, most_common(screen_image(beside, self.desktop.d)),
                     covered_before)]
        self.expect_text_drawn(parts, "the box moved away, and the log behind it", [frame, box], uncovered)

        press(button)
        program.wait_log(lambda text: text.endswith(f"  ERROR:couldn't AppActivateContains(No such window)\r\n{DONE}"),
                         "the error and the run's end in the log after OK")
        self.close(proc)
        self.expect_exit(proc, 3, "after an error was reported")

    def nothing_to_show(self):
        # A copy of the program with no toolkit module beside it: the moment
        # it would load one (to show its window or a box) it says on stderr
        # that it cannot. Without a toolkit no window of its can be mapped.
        alone = os.path.join(self.args.work, "alone")
        os.makedirs(alone, exist_ok=True)
        program = shutil.copy2(self.args.vrisk, os.path.join(alone, "vrisk"))
        cannot = "vrisk: cannot show its window"
        quiet = [
            (["a?No such window", "kabc"], 3, "a quiet a? failure of a k item"),
            (["a?No such window"], 3, "a quiet a? failure as the last item"),
            (["ob-", "a!No such window"], 3, "a failed activation with boxes off"),
            (["ob-", "wabc"], 2, "an error that ends the run with boxes off"),
            (["ob-", "x"], 2, "an item with no command with boxes off"),
        ]
        for items, status, what in quiet:
            proc = self.start("go", *items, program=program)
            self.expect_exit(proc, status, f"after {what}")
            said = self.stderr_of(proc)
            if cannot in said:
                raise Failure(f"go {' '.join(items)} ({what}) loaded the window toolkit to show nothing: {said!r}")
        # A box still needs the window.
        proc = self.start("go", "a!No such window", program=program)
        self.expect_exit(proc, 3, "after a failed activation whose box cannot be shown")
        if cannot not in self.stderr_of(proc):
            raise Failure(f"go a!... did not load the window toolkit for its box: {self.stderr_of(proc)!r}")

    # ------------------------------------------------------------ shared checks

    @staticmethod
    def stderr_of(proc):
        with open(proc.err_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def expect_text_drawn(self, parts, what, windows, repainted=lambda: []):
        """Waits until each of parts() (name, extents) shows text drawn on the
        screen, and each of repainted() (name, extents, background, pixels
        before) has that background as its most common colour and other
        pixels than before; else fails, keeping a picture of `windows`."""
        problem = {}

        def check():
            problem["now"] = None
            for name, extents in parts():
                if why := text_missing(screen_image(extents, self.desktop.d)):
                    problem["now"] = f"{name} at {extents}: {why}"
                    return False
            for name, extents, background, before in repainted():
                image = screen_image(extents, self.desktop.d)
                if image.rgb == before or most_common(image) != background:
                    problem["now"] = (f"{name} at {extents}: not drawn again (most common colour "
                                      f"{hex_colour(most_common(image))}, the log's {hex_colour(background)})")
                    return False
            return True
        try:
            wait_for(check, what + " drawn on the screen", 10)
        except Failure as failure:
            rects = [extents_of(w) for w in windows]
            left, top = min(r[0] for r in rects), min(r[1] for r in rects)
            right, bottom = max(r[0] + r[2] for r in rects), max(r[1] + r[3] for r in rects)
            picture = os.path.join(self.args.work, f"screen{self.serial}.png")
            screen_image((left, top, right - left, bottom - top), self.desktop.d).save(picture)
            raise Failure(f"{failure}: {problem.get('now')} (the screen is in {picture})")


    def expect_owned_box(self, proc, caption, owner, modal):
        box = self.desktop.window(proc.pid, caption)
        owned_by = self.desktop.transient_for(box)
        want = owner.id if owner else None
        if owned_by != want:
            raise Failure(f'the box "{caption}" is owned by {hex(owned_by) if owned_by else "nothing"}, '
                          f'expected {hex(want) if want else "nothing"}')
        is_modal = "_NET_WM_STATE_MODAL" in self.desktop.states(box)
        if is_modal != modal:
            raise Failure(f'the box "{caption}" is {"" if is_modal else "not "}modal')

    @staticmethod
    def expect_log_end_shown(program):
        """The log's vertical scroll bar is at its end, and there is more than a
        page: the last line is in view."""
        bar = next(a for a in accessible.descendants(program.control("Memo1").parent)
                   if a.getRole() == pyatspi.ROLE_SCROLL_BAR and "vertical" in states(a))
        value = bar.queryValue()

        def at_end():
            return value.maximumValue > 0 and value.currentValue == value.maximumValue
        try:
            wait_for(at_end, "the log to show its last line", 10)
        except Failure as failure:
            raise Failure(f"{failure}: scroll bar at {value.currentValue} of {value.maximumValue}")

    def expect_no_process_left(self, executable=None):
        executable = executable or self.args.vrisk
        wait_for(lambda: not processes_of(executable), f"every {os.path.basename(executable)} process to be gone", 10)


def extents_of(accessible_object):
    return tuple(accessible_object.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))


def intersection(a, b):
    left, top = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (left, top, right - left, bottom - top) if right > left and bottom > top else None


def largest_part_outside(area, hole):
    """The largest strip of `area` (x, y, width, height) left, right, above or
    below `hole`."""
    x, y, w, h = area
    hx, hy, hw, hh = hole
    strips = [(x, y, hx - x, h), (hx + hw, y, x + w - hx - hw, h), (x, y, w, hy - y), (x, hy + hh, w, y + h - hy - hh)]
    return max(strips, key=lambda s: max(s[2], 0) * max(s[3], 0))


def brightness(pixel):
    r, g, b = pixel
    return 0.299 * r + 0.587 * g + 0.114 * b


def most_common(image):
    return Counter(image.pixels()).most_common(1)[0][0]


def hex_colour(pixel):
    return "#%02x%02x%02x" % pixel


def text_missing(image):
    """None when the picture shows text drawn on a light ground (the
    theme's): most of it light, strokes far darker, the shades of their
    edges between. Else what it shows instead."""
    colours = Counter(image.pixels())
    ground = colours.most_common(1)[0][0]
    dark = sum(n for pixel, n in colours.items() if brightness(pixel) < 100)
    if brightness(ground) < 160:
        return f"mostly {hex_colour(ground)}, not a light ground"
    if dark < 10:
        return f"{dark} dark pixels on {hex_colour(ground)}: no text"
    if len(colours) < 6:
        return f"only {len(colours)} colours: no text drawn smoothly"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--keylog", required=True, help="tests/x11's keylog program, the target of the runs")
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--only", help="run only the cases whose name contains this")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    suite = Suite(args)
    cases = [
        ("preview: caption, target name, command window, log, its end in view; close ends it with 0",
         suite.preview),
        ("controls: names, roles, tooltips, read-only, Alt+S key, scroll bar, first focus, Tab order",
         suite.controls),
        ("layout: frame at 596,266 532x373, controls in place, anchors after a resize; ot+/ot-",
         suite.layout),
        ("Send It pressed runs the command window, the log shows its end", suite.send_it_click),
        ("Alt+S presses Send It, Enter in the command window does not", suite.alt_s),
        ("an error leaving Send It: a modal 'vrisk' box owned by the window", suite.error_in_send_it),
        ("go with a blank command line: modal error box owned by the window, which stays",
         suite.go_blank),
        ("go d shows the window again and stays; go ow5 ends by itself with 0", suite.go_runs),
        ("a window closed while hidden during a go run's pause ends the program with 8", suite.close_hidden),
        ("a close during a w pause or an endless z against a keylog window ends the program with 8",
         suite.close_during_run),
        ("the SendKeys box is owned by nothing, not modal, the window usable while it waits; exit 2",
         suite.unowned_box),
        ("no display: a message on stderr and status 9", suite.no_display),
        ("go a!x: the error box's message and button and the log behind it drawn on the screen, "
         "and drawn again when the box moves", suite.error_box_on_screen),
        ("go runs that show nothing (quiet a? failures, errors with ob-) load no toolkit; a box does",
         suite.nothing_to_show),
    ]
    for name, fn in cases:
        suite.case(name, fn)
    return suite.cases.summary()


if __name__ == "__main__":
    sys.exit(main())
