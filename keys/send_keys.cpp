// The key string language: characters, prefixes + ^ $ % @, groups, ~, and
// named keys with repeat counts in braces.

#include <cstring>
#include <string>

#include "host/errors.h"
#include "host/str_to_int.h"
#include "host/system.h"
#include "keys/sendkeys.h"

namespace vrisk {
namespace {

constexpr std::size_t kNameLimit = 20;
constexpr KeyCode kUsLeftBrace = 0x01DB;
constexpr KeyCode kUsRightBrace = 0x01DD;

// The key the current layout types a brace with; the US key when it has none.
KeyCode BraceKey(char brace, KeyCode usFallback) {
    const KeyCode code = host::system().VkKeyScanW(static_cast<unsigned char>(brace));
    return code == kNoKey ? usFallback : code;
}

// Lets go of every modifier this call pressed and still holds, a group's
// included: a key left down would stay down for the user's whole desktop.
void ReleaseAllHeld(KeySendState& state) {
    state.inGroup = false;
    ReleaseHeldModifiers(state);
}

// The repeat count of "{NAME N}": an integer from 0 to 65535. Anything else
// would be taken modulo 65536: {BS -1} would send 65535 Backspaces.
std::uint16_t RepeatCount(const std::string& text, const std::string& asWritten) {
    const std::int32_t count = host::StrToInt(text);
    if (count < 0 || count > 0xFFFF)
        throw host::ConvertError("'" + asWritten + "' is not a valid repeat count");
    return static_cast<std::uint16_t>(count);
}

void SendCharacter(KeySendState& state, char c, const std::string& keys) {
    const KeyCode code = host::system().VkKeyScanW(static_cast<unsigned char>(c));
    if (code == kNoKey) {
        ShowSendKeysMessage("Invalid Key Name in SendKeys(\"" + keys + "\")", &state);
        return;
    }
    SendKeyCode(state, code, 1, true);
    ReleaseHeldModifiers(state);
}

// Handles the braces starting at keys[i]; returns false for an unclosed brace.
bool SendBraces(KeySendState& state, const std::string& keys, std::size_t& i) {
    const std::size_t length = keys.size();
    if (i + 1 < length && keys[i + 1] == '{') {
        // "{{}": the three characters go together, whatever the third one is.
        SendKeyCode(state, BraceKey('{', kUsLeftBrace), 1, true);
        ReleaseHeldModifiers(state);
        i += 3;
        return true;
    }

    std::string name;
    std::string asWritten;  // the same characters, not upper-cased
    std::size_t j = i + 1;
    while (j < length && keys[j] != '}') {
        char c = keys[j];
        if (name.size() < kNameLimit) asWritten += c;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (name.size() < kNameLimit) name += c;
        ++j;
    }
    if (j >= length) {
        ReleaseAllHeld(state);
        ShowSendKeysMessage("No Close", &state);
        return false;
    }
    i = j + 1;

    if (i < length && keys[i] == '}') {
        // "{X}}" is a right brace, whatever X was.
        SendKeyCode(state, BraceKey('}', kUsRightBrace), 1, true);
        ReleaseHeldModifiers(state);
        i += 1;
        return true;
    }

    std::uint16_t count = 1;
    if (const auto space = name.find(' '); space != std::string::npos) {
        count = RepeatCount(name.substr(space + 1), asWritten.substr(space + 1));
        name.erase(space);
    }

    KeyCode code = kNoKey;
    if (name.size() == 1) code = host::system().VkKeyScanW(static_cast<unsigned char>(name[0]));
    else code = StringToVKey(name, &state);
    if (code != kNoKey) {
        SendKeyCode(state, code, count, true);
        ReleaseHeldModifiers(state);
    }
    return true;
}

}  // namespace

bool SendKeys(const std::string& text, bool pumpInput, KeyWatch* watch) {
    KeySendState state;
    state.pumpInput = pumpInput;
    state.watch = watch;
    // The key string ends at its first NUL, as the host's texts do.
    const std::string keys(text.c_str(), std::strlen(text.c_str()));
    if (keys.empty()) return false;

    try {
        std::size_t i = 0;
        while (i < keys.size()) {
            const char c = keys[i];
            switch (c) {
                case '+':
                    state.shiftHeld = true;
                    PressKey(state, kVkShift, 1, false);
                    ++i;
                    break;
                case '^':
                case '$':
                    state.controlHeld = true;
                    PressKey(state, kVkControl, 1, false);
                    ++i;
                    break;
                case '%':
                case '@':
                    state.altHeld = true;
                    PressKey(state, kVkAlt, 1, false);
                    ++i;
                    break;
                case '(':
                    state.inGroup = true;
                    ++i;
                    break;
                case ')':
                    state.inGroup = false;
                    ReleaseHeldModifiers(state);
                    ++i;
                    break;
                case '~':
                    PressKey(state, kVkEnter, 1, true);
                    ReleaseHeldModifiers(state);
                    ++i;
                    break;
                case '{':
                    if (!SendBraces(state, keys, i)) return false;
                    break;
                default:
                    SendCharacter(state, c, keys);
                    ++i;
                    break;
            }
        }
    } catch (...) {
        // A bad repeat count, or the caller stopped the keys: whatever is down goes up.
        ReleaseEverything(state);
        throw;
    }
    // An unclosed group would otherwise keep its prefix held past the call.
    ReleaseAllHeld(state);
    return true;
}

}  // namespace vrisk
