"""A stand-in for a virtual machine's guest: it reads keys only by their
place on the keyboard (evdev codes; on Windows the same numbers as scan codes,
the right-hand Alt with the E0 prefix) and applies a German layout of its
own, fixed here, whatever the host's layout is. What console mode must type
for."""

# evdev code -> (alone, with Shift, with AltGr); "" where the key types nothing.
GERMAN = {
    2: ("1", "!", ""), 3: ("2", '"', "²"), 4: ("3", "§", "³"), 5: ("4", "$", ""), 6: ("5", "%", ""),
    7: ("6", "&", ""), 8: ("7", "/", "{"), 9: ("8", "(", "["), 10: ("9", ")", "]"), 11: ("0", "=", "}"),
    12: ("ß", "?", "\\"),
    16: ("q", "Q", "@"), 17: ("w", "W", ""), 18: ("e", "E", "€"), 19: ("r", "R", ""), 20: ("t", "T", ""),
    21: ("z", "Z", ""), 22: ("u", "U", ""), 23: ("i", "I", ""), 24: ("o", "O", ""), 25: ("p", "P", ""),
    26: ("ü", "Ü", ""), 27: ("+", "*", "~"),
    30: ("a", "A", ""), 31: ("s", "S", ""), 32: ("d", "D", ""), 33: ("f", "F", ""), 34: ("g", "G", ""),
    35: ("h", "H", ""), 36: ("j", "J", ""), 37: ("k", "K", ""), 38: ("l", "L", ""), 39: ("ö", "Ö", ""),
    40: ("ä", "Ä", ""), 43: ("#", "'", ""),
    44: ("y", "Y", ""), 45: ("x", "X", ""), 46: ("c", "C", ""), 47: ("v", "V", ""), 48: ("b", "B", ""),
    49: ("n", "N", ""), 50: ("m", "M", "µ"), 51: (",", ";", ""), 52: (".", ":", ""), 53: ("-", "_", ""),
    57: (" ", " ", ""), 86: ("<", ">", "|"),
}
SHIFT = {42, 54}
ALTGR = 100
ENTER = 28
# The events of "!", Shift and 1, on the German layout as on US: how a test
# sees that a text ending in it has all arrived, typed either way.
BANG = [(42, True), (2, True), (2, False), (42, False)]


def german_text(events):
    """What the guest types for `events`, (evdev code, down) pairs in order:
    "\\n" for Enter, "?" for a key its table lacks."""
    shift = altgr = False
    out = []
    for code, down in events:
        if code in SHIFT:
            shift = down
        elif code == ALTGR:
            altgr = down
        elif down:
            if code == ENTER:
                out.append("\n")
                continue
            alone, shifted, with_altgr = GERMAN.get(code, ("?", "?", "?"))
            out.append(with_altgr if altgr else shifted if shift else alone)
    return "".join(out)
