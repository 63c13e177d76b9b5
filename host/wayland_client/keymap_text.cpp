#include "host/wayland_client/keymap_text.h"

#include <cstdio>

#include "host/errors.h"

namespace vrisk::host::wayland_client {
namespace {

// Where a section's body ends: the line "};" that closes it, at the start of
// a line (what is inside is indented).
std::size_t EndOfSection(const std::string& text, const char* section) {
    const std::size_t start = text.find(section);
    const std::size_t end = start == std::string::npos ? start : text.find("\n};", start);
    if (end == std::string::npos)
        throw host::Error(std::string("the keymap has no ") + section + " section that vrisk can read");
    return end + 1;
}

// X servers (XWayland's) keep key names to four characters.
std::string NameFor(xkb_keymap* keymap, xkb_keycode_t keycode, bool* isNew) {
    if (const char* name = xkb_keymap_key_get_name(keymap, keycode)) {
        *isNew = false;
        return name;
    }
    *isNew = true;
    for (char prefix = 'V'; prefix <= 'Z'; ++prefix) {
        char name[8];
        std::snprintf(name, sizeof name, "%c%03u", prefix, keycode % 1000);
        if (xkb_keymap_key_by_name(keymap, name) == XKB_KEYCODE_INVALID) return name;
    }
    throw host::Error("no key name is left for keycode " + std::to_string(keycode));
}

std::string KeysymName(xkb_keysym_t keysym) {
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        throw host::Error("keysym " + std::to_string(keysym) + " has no name");
    return name;
}

}  // namespace

std::string WithExtraKeysyms(xkb_keymap* keymap, const std::string& text, const std::vector<ExtraKeysym>& extra) {
    std::string names;
    std::string keys;
    for (const ExtraKeysym& e : extra) {
        bool isNew = false;
        const std::string name = NameFor(keymap, e.keycode, &isNew);
        if (isNew) names += "\t<" + name + "> = " + std::to_string(e.keycode) + ";\n";
        keys += "\tkey <" + name + "> { [ " + KeysymName(e.keysym) + " ] };\n";
    }
    const std::size_t namesAt = EndOfSection(text, "xkb_keycodes");
    const std::size_t keysAt = EndOfSection(text, "xkb_symbols");
    std::string result = text;
    // The later place first: inserting there leaves the earlier one where it is.
    if (keysAt > namesAt) {
        result.insert(keysAt, keys);
        result.insert(namesAt, names);
    } else {
        result.insert(namesAt, names);
        result.insert(keysAt, keys);
    }
    return result;
}

}  // namespace vrisk::host::wayland_client
