#!/usr/bin/env python3
"""Runs every example of the README, docs/ and the manual pages.

An example is a command line in a code block (```sh, ```console, a block
indented by four spaces), a command of the manual pages' EXAMPLES, or a runes
file shown in a ```text block that starts "# NAME.runes". Every one must be in
EXAMPLES below with what it is to do, and every entry there must still be in
the documents: an example that changes, or a new one, fails until its entry
says what it does.

- A vrisk line runs in bash, as written, with a stand-in vrisk that records
  the arguments it gets: they must be the items the entry names (a shell that
  eats `$S` fails here), each a command vrisk knows, and every k item's keys,
  shown by vrisk-keys, the ones the entry names.
- A vrisk-keys line runs in bash with the real vrisk-keys; where the document
  shows its output, the output must be that.
- Any other line names what runs it.

usage: run_examples.py --vrisk-keys PATH [--root DIR]
Prints one line per example and "examples: N passed, M failed".
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

VK_NAMES = {0x08: "bs", 0x09: "tab", 0x0D: "enter", 0x10: "shift", 0x11: "ctrl", 0x12: "alt", 0x1B: "esc",
            0x20: "space", 0x26: "up", 0x28: "down", 0x25: "left", 0x27: "right", 0x5B: "lwin", 0xAD: "mute",
            0xAE: "voldown", 0xAF: "volup", 0xB3: "playpause", 0xA3: "rctrl", 0xA5: "altgr", 0xBA: "oem1",
            **{0x70 + n: f"f{n + 1}" for n in range(24)}}


def key_name(code):
    if 0x30 <= code <= 0x39 or 0x41 <= code <= 0x5A:
        return chr(code).lower()
    return VK_NAMES.get(code, f"vk{code:02x}")


def compact(output):
    """vrisk-keys' lines as a short text: a key pressed and let go at once is
    its name, one held is name+ ... name-, a character sent as itself is
    U+XXXX, a box or an error is in brackets."""
    events = []
    for line in output.splitlines():
        words = line.split()
        if words[0] in ("down", "up"):
            if words[1] == "scan":
                name = f"scan{int(words[2], 16):02x}"
            elif words[1].startswith("U+"):
                name = words[1]
            else:
                name = key_name(int(words[1], 16))
            events.append((words[0], name))
        elif words[0] in ("box", "error"):
            events.append(("note", f"[{line}]"))
    text = []
    i = 0
    while i < len(events):
        kind, name = events[i]
        if kind == "down" and i + 1 < len(events) and events[i + 1] == ("up", name):
            text.append(name)
            i += 2
            continue
        text.append(name if kind == "note" else name + ("+" if kind == "down" else "-"))
        i += 1
    return " ".join(text)


# What each example is to do. For a vrisk line: the items vrisk gets, and for
# each k item the keys it presses (as compact() writes them). For anything
# else: what runs it.
CTRL_S_ALT_F4 = "ctrl+ s ctrl- alt+ f4 alt-"
EXAMPLES = {
    # The default example.
    'vrisk go "aZindle 3.20" \'k$S@{F4}\' z4': {
        "items": ["go", "aZindle 3.20", "k$S@{F4}", "z4"], "keys": {"k$S@{F4}": CTRL_S_ALT_F4}},
    # The manual page's EXAMPLES.
    "vrisk go ob- 'aUntitled - Text Editor' 'kreport done~' || echo failed >&2": {
        "items": ["go", "ob-", "aUntitled - Text Editor", "kreport done~"],
        "keys": {"kreport done~": "r e p o r t space d o n e enter"}},
    "pass show mail | vrisk go 'aSign in - Mail' t- 'k~'": {
        "items": ["go", "aSign in - Mail", "t-", "k~"], "keys": {"k~": "enter"}},
    "vrisk go @setup.runes": {"items": ["go", "@setup.runes"]},
    "vrisk go aDesktop 'k{LWIN DOWN}r{LWIN UP}' w500 'knotepad~'": {
        "items": ["go", "aDesktop", "k{LWIN DOWN}r{LWIN UP}", "w500", "knotepad~"],
        "keys": {"k{LWIN DOWN}r{LWIN UP}": "lwin+ r lwin-", "knotepad~": "n o t e p a d enter"}},
    "vrisk go ob- ou+ 'aUntitled' mpgedit 'kreport done~'": {
        "items": ["go", "ob-", "ou+", "aUntitled", "mpgedit", "kreport done~"],
        "keys": {"kreport done~": "r e p o r t space d o n e enter"}},
    "vrisk go ob- 'aUntitled - Text Editor' 'kreport done~' || echo \"vrisk failed\" >&2": {
        "items": ["go", "ob-", "aUntitled - Text Editor", "kreport done~"],
        "keys": {"kreport done~": "r e p o r t space d o n e enter"}},
    "vrisk list": "end to end: tests/linux_e2e (vrisk list against xprop and xdotool)",
    "vrisk: desktop back end": "debug line",
    "vrisk go a mpgedit kHello": {"items": ["go", "a", "mpgedit", "kHello"], "keys": {"kHello": "shift+ h shift- e l l o"}},
    # Scripts the suites run themselves.
    "scripts/run-example": "script", "scripts/test": "script", "scripts/build-linux": "script",
    "scripts/build-windows": "script", "scripts/test-windows": "script", "scripts/test-linux": "script",
    "scripts/test-wayland": "script", "scripts/test-gnome": "script", "scripts/test-kde": "script",
    "scripts/test-debian13": "script", "scripts/bench-windows": "script", "scripts/bench-linux": "script",
    "scripts/bench-wayland": "script",
    "VRISK_BENCH_NO_KEEPER=NAME=VALUE scripts/bench-linux": "the bench's own row, not taken until vrisk has such a "
                                                            "setting",
    # The extension's two forms, as dist/linux has them after scripts/build-linux.
    "gnome-extensions enable windows@vrisk.invalid": "extension uuid",
    "gnome-extensions enable windows45@vrisk.invalid": "extension uuid",
    # The quick start: the package is installed so by scripts/check-linux-package,
    # and the two vrisk lines run end to end in tests/linux_e2e too.
    "sudo apt install ./vrisk_0.4.0_amd64.deb": "version",
    "vrisk go aUntitled 'kHello~'": {"items": ["go", "aUntitled", "kHello~"], "keys": {"kHello~": "shift+ h shift- e l l o enter"}},
    "VRISK_DEBUG=1 vrisk go ow0": {"items": ["go", "ow0"]},
    "xclip -o -selection clipboard | vrisk go aTerminal t-": {"items": ["go", "aTerminal", "t-"]},
    'powershell -c "[Console]::OutputEncoding = [Text.Encoding]::UTF8; Get-Clipboard -Raw" | vrisk.exe go aNotepad t-':
        {"items": ["go", "aNotepad", "t-"]},
    'win64\\vrisk.exe go aNotepad "kHello~"': {"items": ["go", "aNotepad", "kHello~"],
                                             "keys": {"kHello~": "shift+ h shift- e l l o enter"}},
    "runes file setup.runes": {"items": ["aDebian [Running]", "ocde", "troot", "k~", "w1000",
                                         "t@/home/me/vm/password.txt", "k~", "w3000", "t@setup.sh"],
                               "keys": {"k~": "enter"}},
    "cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake":
        "file cmake/toolchain-x86_64-w64-mingw32.cmake",
    "cmake --build build-win64 --target vrisk": "scripts/build-windows builds it so",
}


class Example:
    def __init__(self, where, text, output=None):
        self.where = where
        self.text = text
        self.output = output  # the lines the document shows after a console command


def roff_text(line):
    line = re.sub(r"^\.(B|I|BR|IR)\s+", "", line)
    return (line.replace("\\(dq", '"').replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")
            .replace("\\fB", "").replace("\\fR", "").replace("\\fI", ""))


def from_manual_page(path):
    """The EXAMPLES section: each .B line is a command; in a .nf block a line
    that starts with "$ " is one, with the lines up to the next as its output."""
    examples = []
    section = None
    in_block = False
    current = None
    runes_file = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith(".SH"):
                section = line[4:].strip()
                continue
            if section != "EXAMPLES":
                continue
            if line == ".nf":
                in_block = True
                continue
            if line == ".fi":
                in_block = False
                current = runes_file = None
                continue
            text = roff_text(line)
            if in_block:
                if text.startswith("$ "):
                    command = text[2:]
                    if command.startswith("cat ") and command.endswith(".runes"):
                        runes_file = Example(f"{path}:{number}", command[4:], output=[])
                        runes_file.kind = "runes"
                        examples.append(runes_file)
                        current = None
                        continue
                    runes_file = None
                    current = Example(f"{path}:{number}", command, output=[])
                    examples.append(current)
                elif runes_file is not None:
                    runes_file.output.append(text)
                elif current is not None:
                    current.output.append(text)
            elif line.startswith(".B "):
                examples.append(Example(f"{path}:{number}", text))
    return examples


COMMAND_START = re.compile(r"^(sudo |[A-Z_]+=\S* )*(vrisk|vrisk\.exe|vrisk-keys|scripts/|cmake|gnome-extensions|"
                           r"pass |xclip |powershell |unzip |sha256sum |timeout )")


def from_markdown(path):
    examples = []
    fence = None
    block_start = 0
    previous_blank = True
    current = None
    runes_file = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        opening = re.match(r"^```(\w*)", line)
        if opening and fence is None:
            fence = opening.group(1) or "text"
            block_start = number
            current = runes_file = None
            continue
        if line.startswith("```") and fence is not None:
            fence = None
            continue
        if fence in ("sh", "bash", "bat"):
            if line.strip() and not line.lstrip().startswith("#"):
                examples.append(Example(where, re.sub(r"\s+#.*$", "", line.strip())))
        elif fence == "console":
            if line.startswith("$ "):
                current = Example(where, line[2:], output=[])
                examples.append(current)
            elif current is not None:
                current.output.append(line)
        elif fence == "text":
            if number == block_start + 1 and re.match(r"^# (\S+\.runes)", line):
                runes_file = Example(where, re.match(r"^# (\S+\.runes)", line).group(1), output=[])
                runes_file.kind = "runes"
                examples.append(runes_file)
            elif runes_file is not None:
                runes_file.output.append(line)
        elif fence is None and line.startswith("    ") and previous_blank is not None:
            text = line.strip()
            if COMMAND_START.match(text) or text.startswith("vrisk: desktop back end "):
                examples.append(Example(where, re.sub(r"\s+#.*$", "", text)))
        previous_blank = (not line.strip()) if fence is None else previous_blank
    return examples


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30, **kw)


class Checker:
    def __init__(self, root, vrisk_keys):
        self.root = root
        self.vrisk_keys = os.path.abspath(vrisk_keys)
        self.work = tempfile.mkdtemp(prefix="vrisk-examples.")
        self.stubs = os.path.join(self.work, "bin")
        os.makedirs(self.stubs)
        record = os.path.join(self.work, "arguments.json")
        self.record = record
        # vrisk and vrisk.exe as stand-ins that write down their arguments;
        # the programs that feed them in the examples give nothing.
        stub = ("#!/usr/bin/python3\nimport json, sys\n"
                f"json.dump(sys.argv[1:], open({record!r}, 'w'))\n")
        for name in ("vrisk", "vrisk.exe"):
            self.write_stub(name, stub)
        for name in ("pass", "xclip", "powershell"):
            self.write_stub(name, "#!/bin/sh\nexit 0\n")
        os.symlink(self.vrisk_keys, os.path.join(self.stubs, "vrisk-keys"))

    def write_stub(self, name, text):
        path = os.path.join(self.stubs, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def shell(self, line):
        line = re.sub(r"^dist/linux/vrisk-keys ", "vrisk-keys ", line)
        env = dict(os.environ, PATH=self.stubs + os.pathsep + os.environ["PATH"])
        return run(["bash", "-c", line], cwd=self.work, env=env)

    def keys_of(self, item):
        done = run([self.vrisk_keys, "--", item[1:]])
        if done.returncode != 0 or not done.stdout.rstrip().endswith("result true"):
            raise AssertionError(f"vrisk-keys ended {done.returncode} for {item!r}: {done.stdout[-200:]!r}")
        return compact(done.stdout)

    def check_items(self, items, keys):
        for item in items[1:] if items and items[0] == "go" else items:
            if not re.match(r"^(a[?!]?.*|m[pxir].+|k.*|t.*|r|w\d+|z\d*|d|o(s[+-]|t[+-]|w\d+|g[+-]|b[+-]|c\S+|u[+-])"
                            r"|@.+)$", item, re.S):
                raise AssertionError(f"{item!r} is no item vrisk knows")
            if item.startswith("k"):
                got = self.keys_of(item)
                if item not in keys:
                    raise AssertionError(f"no keys said for {item!r}; vrisk-keys shows: {got}")
                if got != keys[item]:
                    raise AssertionError(f"{item!r} presses {got}, not {keys[item]}")

    def check_vrisk(self, example, want):
        if os.path.exists(self.record):
            os.remove(self.record)
        if example.text.startswith("win64\\"):
            # cmd.exe's command line: blanks separate, double quotes group.
            got = [m.group(1) if m.group(1) is not None else m.group(2)
                   for m in re.finditer(r'"([^"]*)"|([^\s"]+)', example.text)][1:]
            if got != want["items"]:
                raise AssertionError(f"vrisk.exe gets {got}, not {want['items']}")
            return self.check_items(got, want.get("keys", {}))
        self.shell(example.text)
        if not os.path.exists(self.record):
            raise AssertionError("the shell ran no vrisk")
        with open(self.record) as f:
            got = json.load(f)
        if got != want["items"]:
            raise AssertionError(f"vrisk gets {got}, not {want['items']}")
        self.check_items(got, want.get("keys", {}))

    def check_vrisk_keys(self, example):
        done = self.shell(example.text)
        if example.output:
            want = "\n".join(example.output).rstrip("\n")
            if done.stdout.rstrip("\n") != want:
                raise AssertionError(f"prints\n{done.stdout}instead of\n{want}")
        elif done.returncode != 0:
            raise AssertionError(f"ends with {done.returncode}: {done.stdout[-200:]}{done.stderr[-200:]}")

    def check_runes_file(self, example, want):
        # Split as vrisk splits a runes file: blanks and commas separate,
        # quotes group, # at a line's start is a comment.
        items = []
        for line in example.output:
            if line.lstrip().startswith("#"):
                continue
            items += [m.group(1) if m.group(1) is not None else m.group(2)
                      for m in re.finditer(r'"([^"]*)"|([^\s,"]+)', line)]
        if items != want["items"]:
            raise AssertionError(f"holds the items {items}, not {want['items']}")
        self.check_items(items, want.get("keys", {}))

    def check(self, example):
        key = ("runes file " + example.text) if getattr(example, "kind", "") == "runes" else example.text
        if key.startswith("vrisk: desktop back end "):
            key = "vrisk: desktop back end"
        want = EXAMPLES.get(key)
        if want is None:
            raise AssertionError("an example no test knows: say in tests/docs/run_examples.py what it does")
        if isinstance(want, dict):
            if key.startswith("runes file "):
                return self.check_runes_file(example, want)
            return self.check_vrisk(example, want)
        if want == "vrisk-keys":
            return self.check_vrisk_keys(example)
        if want == "debug line":
            # The line VRISK_DEBUG=1 prints, as linux_main.cpp writes it.
            if not re.match(r"^vrisk: desktop back end (x11|wlroots|kde|gnome) \(.*\)(; not \w+: [^;]*)*; "
                            r"window, when one is needed, on (X11|Wayland|the toolkit's choice)$", example.text):
                raise AssertionError("is not the line VRISK_DEBUG=1 prints")
            return None
        if want == "version":
            version = re.search(r"project\(vrisk VERSION ([0-9.]+)", open(os.path.join(self.root, "CMakeLists.txt")).read())
            if f"_{version.group(1)}_" not in example.text and f"-{version.group(1)}-" not in example.text:
                raise AssertionError(f"names another version than {version.group(1)}")
            return None
        if want == "script":
            script = os.path.join(self.root, example.text.split()[0])
            if not os.access(script, os.X_OK):
                raise AssertionError(f"{script} is no program")
            return None
        if want == "extension uuid":
            # The uuids the build gives the extension's two forms, from the
            # source: the test runs before anything is built.
            made = open(os.path.join(self.root, "host", "gnome", "shell-extension", "CMakeLists.txt")).read()
            uuid = example.text.split()[-1]
            if f'"{uuid}|' not in made:
                raise AssertionError(f"the build makes no extension {uuid}")
            return None
        if want.startswith("file "):
            path = os.path.join(self.root, want[5:])
            name = example.text.split()[-1]
            if not (os.path.exists(path) and (os.path.isfile(path) or os.path.isdir(os.path.join(path, name)))):
                raise AssertionError(f"{want[5:]} has no {name}")
            return None
        return None  # run elsewhere, as the entry says

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk-keys", required=True)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    os.chdir(root)
    documents = ["README.md"] + sorted(f"docs/{name}" for name in os.listdir("docs") if name.endswith(".md"))
    examples = [e for path in documents for e in from_markdown(path)]
    examples += [e for name in sorted(os.listdir("docs/man")) for e in from_manual_page(f"docs/man/{name}")]
    checker = Checker(root, args.vrisk_keys)
    passed = failed = 0
    seen = set()
    try:
        for example in examples:
            key = ("runes file " + example.text) if getattr(example, "kind", "") == "runes" else example.text
            seen.add("vrisk: desktop back end" if key.startswith("vrisk: desktop back end ") else key)
            if re.match(r"^(dist/linux/)?vrisk-keys ", example.text) and key not in EXAMPLES:
                EXAMPLES[key] = "vrisk-keys"
            try:
                checker.check(example)
                print(f"ok   {example.where}: {example.text}")
                passed += 1
            except AssertionError as problem:
                print(f"FAIL {example.where}: {example.text}: {problem}")
                failed += 1
        for key in EXAMPLES:
            if key not in seen and EXAMPLES[key] != "vrisk-keys":
                print(f"FAIL no document has the example {key!r} any more: take it out of EXAMPLES")
                failed += 1
    finally:
        checker.close()
    print(f"examples: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
