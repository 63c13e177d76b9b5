#include "host/x11/let_go.h"

#include <algorithm>
#include <string>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "host/errors.h"
#include "host/x11/errors.h"

namespace vrisk::host::x11 {
namespace {

constexpr unsigned kLowestKeycode = 8, kHighestKeycode = 255;

struct OwnDisplay {
    Display* display;
    OwnDisplay() : display(XOpenDisplay(nullptr)) {
        if (display != nullptr) RegisterDisplay(display);
    }
    ~OwnDisplay() {
        if (display == nullptr) return;
        UnregisterDisplay(display);
        XCloseDisplay(display);
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;
};

// A keycode bound for the occasion goes back to no keysyms, as vrisk leaves
// it at the end of a key string; one that another client has changed since
// (a new layout) is left alone.
void GiveBackBindings(Display* d, const key_keeper::KeptKeys& kept) {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &event, &error, &major, &minor))
        throw Error("the X server has no XKB extension");
    XkbDescPtr desc = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, kept.device());
    if (desc == nullptr) throw Error("cannot read the keymap of the XTEST keyboard");
    XkbMapChangesRec changes{};
    unsigned lowest = kHighestKeycode + 1, highest = 0;
    for (const key_keeper::Binding& binding : kept.Bindings()) {
        const unsigned kc = binding.code;
        if (kc < desc->min_key_code || kc > desc->max_key_code || XkbKeyNumSyms(desc, kc) == 0 ||
            XkbKeySymEntry(desc, kc, 0, 0) != binding.value)
            continue;
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
        XkbChangeTypesOfKey(desc, static_cast<int>(kc), 0, XkbGroup1Mask, types, &changes);
        XkbResizeKeySyms(desc, static_cast<int>(kc), 0);
        lowest = std::min(lowest, kc);
        highest = std::max(highest, kc);
    }
    if (lowest <= highest) {
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<unsigned char>(lowest);
        changes.num_key_syms = static_cast<unsigned char>(highest - lowest + 1);
        ErrorScope errors(d);
        XkbChangeMap(d, desc, &changes);
        const bool failed = errors.Failed();
        XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
        if (failed) throw Error("cannot give back the keys bound for characters: " + Describe(d, errors.Last()));
        return;
    }
    XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
}

}  // namespace

void LetGoOfKeptKeys(const key_keeper::KeptKeys& kept) {
    OwnDisplay own;
    Display* const d = own.display;
    if (d == nullptr) throw Error(std::string("cannot open the display ") + XDisplayName(nullptr));
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) throw Error("the X server has no XTEST extension");
    // Key-ups only: the server drops one for a key that is up already.
    {
        ErrorScope errors(d);
        for (const key_keeper::KeyRecord kc : kept.Held())
            if (kc >= kLowestKeycode && kc <= kHighestKeycode) XTestFakeKeyEvent(d, kc, False, CurrentTime);
        if (errors.Failed()) throw Error("XTest refused a key-up: " + Describe(d, errors.Last()));
    }
    if (!kept.Bindings().empty()) GiveBackBindings(d, kept);
}

}  // namespace vrisk::host::x11
