// Named keys of the key language, "{F4}", "{TAB 3}", "{VK5B}", and their lookup.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "host/toolkit.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"

namespace vrisk {
namespace {

constexpr bool NameBefore(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

}  // namespace

// Sorted ascending by byte value of the name: the lookup is a binary search
// ("_" sorts after the letters: BROWSER_STOP before BS, F1 before F10).
constexpr KeyName KeyNameTable[98] = {
    {"ALT", 0x12},          {"APPSKEY", 0x5D},          {"BACKSPACE", 0x08},      {"BKSP", 0x08},
    {"BREAK", 0x03},        {"BROWSER_BACK", 0xA6},     {"BROWSER_FAVORITES", 0xAB},
    {"BROWSER_FORWARD", 0xA7}, {"BROWSER_HOME", 0xAC},  {"BROWSER_REFRESH", 0xA8},
    {"BROWSER_SEARCH", 0xAA}, {"BROWSER_STOP", 0xA9},   {"BS", 0x08},             {"CAPSLOCK", 0x14},
    {"CLEAR", 0x0C},        {"CTRL", 0x11},             {"DEL", 0x2E},            {"DELETE", 0x2E},
    {"DOWN", 0x28},         {"END", 0x23},              {"ENTER", 0x0D},          {"ESC", 0x1B},
    {"ESCAPE", 0x1B},       {"F1", 0x70},               {"F10", 0x79},            {"F11", 0x7A},
    {"F12", 0x7B},          {"F13", 0x7C},              {"F14", 0x7D},            {"F15", 0x7E},
    {"F16", 0x7F},          {"F17", 0x80},              {"F18", 0x81},            {"F19", 0x82},
    {"F2", 0x71},           {"F20", 0x83},              {"F21", 0x84},            {"F22", 0x85},
    {"F23", 0x86},          {"F24", 0x87},              {"F3", 0x72},             {"F4", 0x73},
    {"F5", 0x74},           {"F6", 0x75},               {"F7", 0x76},             {"F8", 0x77},
    {"F9", 0x78},           {"HELP", 0x2F},             {"HOME", 0x24},           {"INS", 0x2D},
    {"LALT", 0xA4},         {"LAUNCH_APP1", 0xB6},      {"LAUNCH_APP2", 0xB7},    {"LAUNCH_MAIL", 0xB4},
    {"LAUNCH_MEDIA", 0xB5}, {"LCTRL", 0xA2},            {"LEFT", 0x25},           {"LSHIFT", 0xA0},
    {"LWIN", 0x5B},         {"MEDIA_NEXT", 0xB0},       {"MEDIA_PLAY_PAUSE", 0xB3}, {"MEDIA_PREV", 0xB1},
    {"MEDIA_STOP", 0xB2},   {"NUMLOCK", 0x90},          {"NUMPAD0", 0x60},        {"NUMPAD1", 0x61},
    {"NUMPAD2", 0x62},      {"NUMPAD3", 0x63},          {"NUMPAD4", 0x64},        {"NUMPAD5", 0x65},
    {"NUMPAD6", 0x66},      {"NUMPAD7", 0x67},          {"NUMPAD8", 0x68},        {"NUMPAD9", 0x69},
    {"NUMPADADD", 0x6B},    {"NUMPADDIV", 0x6F},        {"NUMPADDOT", 0x6E},      {"NUMPADENTER", 0x0D, true},
    {"NUMPADMULT", 0x6A},   {"NUMPADSUB", 0x6D},        {"PAUSE", 0x13},          {"PGDN", 0x22},
    {"PGUP", 0x21},         {"PRTSC", 0x2C},            {"RALT", 0xA5},           {"RCTRL", 0xA3},
    {"RIGHT", 0x27},        {"RSHIFT", 0xA1},           {"RWIN", 0x5C},           {"SCROLLLOCK", 0x91},
    {"SHIFT", 0x10},        {"SLEEP", 0x5F},            {"SPACE", 0x20},          {"TAB", 0x09},
    {"UP", 0x26},           {"VOLUME_DOWN", 0xAE},      {"VOLUME_MUTE", 0xAD},    {"VOLUME_UP", 0xAF},
};

static_assert(std::is_sorted(std::begin(KeyNameTable), std::end(KeyNameTable),
                             [](const KeyName& a, const KeyName& b) { return NameBefore(a.name, b.name); }),
              "KeyNameTable must be sorted by byte value for its binary search");

namespace {

// "VKnn": the virtual key with the hexadecimal number nn, 01 to FE (0 and FF
// are no keys). The name is upper-cased already.
std::optional<VirtualKey> VirtualKeyNumber(const std::string& name) {
    if (name.size() < 3 || name.compare(0, 2, "VK") != 0) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 2; i < name.size(); ++i) {
        const char c = name[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
        if (value > 0xFE) return std::nullopt;  // stays small: no wrap however long
    }
    if (value == 0) return std::nullopt;
    return static_cast<VirtualKey>(value);
}

}  // namespace

std::optional<NamedKey> FindKeyName(const std::string& name) {
    // Byte-wise comparison, so the table's order is the search's order.
    const auto less = [](const KeyName& entry, const std::string& key) { return NameBefore(entry.name, key.c_str()); };
    const auto* found = std::lower_bound(std::begin(KeyNameTable), std::end(KeyNameTable), name, less);
    if (found != std::end(KeyNameTable) && name == found->name)
        return NamedKey{found->vk, found->extended || ExtendedKeySet(found->vk)};
    if (const auto vk = VirtualKeyNumber(name)) return NamedKey{*vk, ExtendedKeySet(*vk)};
    return std::nullopt;
}

std::optional<NamedKey> KeyOfName(const std::string& name, KeySendState* state) {
    // In console mode a key must have a place on the keyboard.
    if (const auto key = FindKeyName(name); key && (state == nullptr || OutputOf(*state).HasKey(*key))) return key;
    ShowSendKeysMessage("Invalid Key Name in StringToVKey(\"" + name + "\")", state);
    return std::nullopt;
}

std::uint16_t StringToVKey(const std::string& name, KeySendState* state) {
    const auto key = KeyOfName(name, state);
    return key ? key->vk : kNoKey;
}

host::ExitStatus StatusOfBox(const std::string& text) {
    for (const char* malformed : {"No Close", "Invalid Key Name in StringToVKey(", "Invalid character in SendKeys("})
        if (text.rfind(malformed, 0) == 0) return host::ExitStatus::Malformed;
    // A character the layout has no key for ("Invalid Key Name in SendKeys").
    return host::ExitStatus::Failed;
}

void ShowSendKeysMessage(const std::string& text, KeySendState* state) {
    if (state == nullptr) {
        host::application().ShowMessageBox(text, "SendKeys");
        return;
    }
    if (state->watch != nullptr && !state->watch->BeforeBox(text)) return;
    // The box has no owner: while it waits the user may type elsewhere, or
    // start another run, and a key held down would change every key.
    const std::vector<HeldKey> held = LetGoForAWhile(*state);

    host::application().ShowMessageBox(text, "SendKeys");
    if (state->watch != nullptr) state->watch->AfterBox();

    // The key string still applies them: a prefix waiting for its key, a
    // group's prefixes, the keys of {NAME DOWN}. Pressed again in the order
    // they first went down.
    PressAgain(*state, held);
}

}  // namespace vrisk
