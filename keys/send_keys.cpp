// The key string language: characters, prefixes + ^ $ % @, groups, ~, and
// named keys with repeat counts in braces. The string is walked character by
// character (UTF-8); a character the layout has no key for is sent as a Unicode
// character event where the host types it so.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/str_to_int.h"
#include "host/system.h"
#include "host/utf8.h"
#include "keys/sendkeys.h"

namespace vrisk {
namespace {

constexpr std::size_t kNameLimit = 20;
constexpr KeyCode kUsLeftBrace = 0x01DB;
constexpr KeyCode kUsRightBrace = 0x01DD;

// One character of the key string; a byte that is not part of valid UTF-8 is
// a character of its own, marked invalid.
struct Char {
    char32_t ch = 0;
    bool valid = true;
};

std::vector<Char> Characters(const std::string& keys) {
    std::vector<Char> chars;
    for (std::size_t at = 0; at < keys.size();) {
        const utf8::Step step = utf8::Decode(keys, at);
        chars.push_back(Char{step.character, step.valid});
        at += step.length;
    }
    return chars;
}

// Tells the host, once for the whole string, which characters it may have to
// send as Unicode events, and that it is over however the string ends.
class UnicodeEvents {
public:
    explicit UnicodeEvents(const std::vector<Char>& chars) {
        auto& sys = host::system();
        for (const Char& c : chars) {
            if (!c.valid || characters_.find(c.ch) != std::u32string::npos) continue;
            if (sys.VkKeyScanW(c.ch) == kNoKey && sys.TypesAsUnicodeEvent(c.ch)) characters_ += c.ch;
        }
        if (!characters_.empty()) sys.BeginUnicodeEvents(characters_);
    }
    ~UnicodeEvents() {
        if (!characters_.empty()) host::system().EndUnicodeEvents();
    }
    UnicodeEvents(const UnicodeEvents&) = delete;
    UnicodeEvents& operator=(const UnicodeEvents&) = delete;

private:
    std::u32string characters_;
};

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

void SendUnicode(KeySendState& state, char32_t ch, std::uint16_t count) {
    for (std::uint16_t n = 0; n < count; ++n) {
        PostUnicodeEvent(state, ch, false);
        PostUnicodeEvent(state, ch, true);
    }
}

// A character as itself: its key on the layout, or, where the host types it
// so, a Unicode character event. False when neither can type it.
bool TypeCharacter(KeySendState& state, char32_t ch, std::uint16_t count) {
    auto& sys = host::system();
    if (const KeyCode code = sys.VkKeyScanW(ch); code != kNoKey) {
        SendKeyCode(state, code, count, true);
    } else if (sys.TypesAsUnicodeEvent(ch)) {
        SendUnicode(state, ch, count);
    } else {
        return false;
    }
    ReleaseHeldModifiers(state);
    return true;
}

void SendCharacter(KeySendState& state, char32_t ch, const std::string& keys) {
    if (!TypeCharacter(state, ch, 1))
        ShowSendKeysMessage("Invalid Key Name in SendKeys(\"" + keys + "\")", &state);
}

// A brace of "{{}" or "{}}": the layout's key for it; where it has none, the
// brace itself if the host types it as a Unicode event, or else the US key.
void SendBrace(KeySendState& state, char32_t brace, KeyCode usKey) {
    if (TypeCharacter(state, brace, 1)) return;
    SendKeyCode(state, usKey, 1, true);
    ReleaseHeldModifiers(state);
}

// Handles the braces starting at chars[i]; returns false for an unclosed brace.
bool SendBraces(KeySendState& state, const std::vector<Char>& chars, const std::string& keys,
                std::size_t& i) {
    const std::size_t length = chars.size();
    if (i + 1 < length && chars[i + 1].ch == U'{' && chars[i + 1].valid) {
        // "{{}": the three characters go together, whatever the third one is.
        SendBrace(state, U'{', kUsLeftBrace);
        i += 3;
        return true;
    }

    std::u32string name;
    std::u32string asWritten;  // the same characters, not upper-cased
    bool badBytes = false;
    std::size_t j = i + 1;
    while (j < length && !(chars[j].valid && chars[j].ch == U'}')) {
        if (!chars[j].valid) {
            badBytes = true;
        } else if (name.size() < kNameLimit) {
            const char32_t c = chars[j].ch;
            asWritten += c;
            name += (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
        }
        ++j;
    }
    if (j >= length) {
        ReleaseAllHeld(state);
        ShowSendKeysMessage("No Close", &state);
        return false;
    }
    i = j + 1;

    if (i < length && chars[i].valid && chars[i].ch == U'}') {
        // "{X}}" is a right brace, whatever X was.
        SendBrace(state, U'}', kUsRightBrace);
        i += 1;
        return true;
    }
    if (badBytes) {
        // A name with bytes that are no characters names nothing.
        ShowSendKeysMessage("Invalid character in SendKeys(\"" + keys + "\")", &state);
        return true;
    }

    std::uint16_t count = 1;
    if (const auto space = name.find(U' '); space != std::u32string::npos) {
        count = RepeatCount(utf8::Encode(name.substr(space + 1)), utf8::Encode(asWritten.substr(space + 1)));
        name.erase(space);
    }

    if (name.size() == 1) {
        // A single character sends itself, in the case it was written in; one
        // nothing can type sends nothing.
        TypeCharacter(state, asWritten[0], count);
        return true;
    }
    if (const KeyCode code = StringToVKey(utf8::Encode(name), &state); code != kNoKey) {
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
    const std::vector<Char> chars = Characters(keys);
    const UnicodeEvents unicode(chars);

    try {
        std::size_t i = 0;
        while (i < chars.size()) {
            if (!chars[i].valid) {
                // One box for a run of bytes that are no characters.
                while (i < chars.size() && !chars[i].valid) ++i;
                ShowSendKeysMessage("Invalid character in SendKeys(\"" + keys + "\")", &state);
                continue;
            }
            switch (const char32_t c = chars[i].ch) {
                case U'+':
                    state.shiftHeld = true;
                    PressKey(state, kVkShift, 1, false);
                    ++i;
                    break;
                case U'^':
                case U'$':
                    state.controlHeld = true;
                    PressKey(state, kVkControl, 1, false);
                    ++i;
                    break;
                case U'%':
                case U'@':
                    state.altHeld = true;
                    PressKey(state, kVkAlt, 1, false);
                    ++i;
                    break;
                case U'(':
                    state.inGroup = true;
                    ++i;
                    break;
                case U')':
                    state.inGroup = false;
                    ReleaseHeldModifiers(state);
                    ++i;
                    break;
                case U'~':
                    PressKey(state, kVkEnter, 1, true);
                    ReleaseHeldModifiers(state);
                    ++i;
                    break;
                case U'{':
                    if (!SendBraces(state, chars, keys, i)) return false;
                    break;
                default:
                    SendCharacter(state, c, keys);
                    ++i;
                    break;
            }
        }
        // An unclosed group would otherwise keep its prefix held past the call.
        ReleaseAllHeld(state);
    } catch (...) {
        // A bad repeat count, the caller stopping the keys, a host call that
        // failed: whatever is down goes up, and the error that ended the keys
        // is the one passed on.
        try {
            ReleaseEverything(state);
        } catch (...) {
        }
        throw;
    }
    return true;
}

}  // namespace vrisk
