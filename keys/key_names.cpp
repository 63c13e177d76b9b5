// Named keys of the key language, "{F4}", "{TAB 3}", and their lookup.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "host/toolkit.h"
#include "keys/sendkeys.h"

namespace vrisk {

// Sorted ascending by byte value of the name: the lookup is a binary search.
const KeyName KeyNameTable[41] = {
    {"BACKSPACE", 0x08}, {"BKSP", 0x08},  {"BREAK", 0x03},      {"BS", 0x08},
    {"CAPSLOCK", 0x14},  {"CLEAR", 0x0C}, {"DEL", 0x2E},        {"DELETE", 0x2E},
    {"DOWN", 0x28},      {"END", 0x23},   {"ENTER", 0x0D},      {"ESC", 0x1B},
    {"ESCAPE", 0x1B},    {"F1", 0x70},    {"F10", 0x79},        {"F11", 0x7A},
    {"F12", 0x7B},       {"F13", 0x7C},   {"F14", 0x7D},        {"F15", 0x7E},
    {"F16", 0x7F},       {"F2", 0x71},    {"F3", 0x72},         {"F4", 0x73},
    {"F5", 0x74},        {"F6", 0x75},    {"F7", 0x76},         {"F8", 0x77},
    {"F9", 0x78},        {"HELP", 0x2F},  {"HOME", 0x24},       {"INS", 0x2D},
    {"LEFT", 0x25},      {"NUMLOCK", 0x90}, {"PGDN", 0x22},     {"PGUP", 0x21},
    {"PRTSC", 0x2C},     {"RIGHT", 0x27}, {"SCROLLLOCK", 0x91}, {"TAB", 0x09},
    {"UP", 0x26},
};

void ShowSendKeysMessage(const std::string& text, KeySendState* state) {
    if (state == nullptr) {
        host::application().ShowMessageBox(text, "SendKeys");
        return;
    }
    if (state->watch != nullptr && !state->watch->BeforeBox(text)) return;
    // The box has no owner: while it waits the user may type elsewhere, or
    // start another run, and a modifier held down would change every key.
    std::vector<VirtualKey> held;
    for (const HeldKey& key : state->down)
        if (key.unicode == 0 && (key.vk == kVkShift || key.vk == kVkControl || key.vk == kVkAlt))
            held.push_back(key.vk);
    state->releasing = true;
    for (const VirtualKey vk : {kVkShift, kVkControl, kVkAlt})
        if (std::find(held.begin(), held.end(), vk) != held.end()) ReleaseModifier(*state, vk);
    state->releasing = false;

    host::application().ShowMessageBox(text, "SendKeys");
    if (state->watch != nullptr) state->watch->AfterBox();

    // The key string still applies them: a prefix waiting for its key, a
    // group's prefixes. Pressed again in the order they first went down.
    for (const VirtualKey vk : held) PressKey(*state, vk, 1, false);
}

std::uint16_t StringToVKey(const std::string& name, KeySendState* state) {
    // Byte-wise comparison, so the table's order is the search's order.
    const auto less = [](const KeyName& entry, const std::string& key) {
        return std::strcmp(entry.name, key.c_str()) < 0;
    };
    const auto* found = std::lower_bound(std::begin(KeyNameTable), std::end(KeyNameTable), name, less);
    if (found != std::end(KeyNameTable) && name == found->name) return found->vk;
    ShowSendKeysMessage("Invalid Key Name in StringToVKey(\"" + name + "\")", state);
    return kNoKey;
}

}  // namespace vrisk
