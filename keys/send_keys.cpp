// The key string language: characters, prefixes + ^ $ % @, groups, ~, and
// named keys in braces with repeat counts, or held down and let go ({X DOWN},
// {X UP}). The string is walked character by character (UTF-8); a character
// the layout has no key for is sent as a Unicode character event where the
// host types it so.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/str_to_int.h"
#include "host/system.h"
#include "host/utf8.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"
#include "keys/typing.h"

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

// What a "{...}" holds, read before anything of it is sent.
struct Braces {
    enum class Kind {
        LeftBrace,   // "{{}"
        RightBrace,  // "{}}", "{X}}"
        Unclosed,    // no "}" to the end of the string
        BadBytes,    // a name with bytes that are no characters
        Key,         // a name, or one character
    } kind = Kind::Key;
    // The name, upper-cased (a to z only), at most 20 characters.
    std::u32string name;
    // A name of one character: that character, in the case it was written in.
    char32_t character = 0;
    enum class Form { Press, Down, Up } form = Form::Press;
    // What follows the first space, when it is not DOWN or UP: a repeat count
    // (or, after DOWN or UP, what makes it an error), upper-cased and as written.
    std::optional<std::u32string> count;
    std::u32string countAsWritten;
    std::size_t end = 0;  // index of the character after the braces
};

std::u32string Upper(const std::u32string& text) {
    std::u32string upper = text;
    for (char32_t& c : upper)
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    return upper;
}

// Reads the braces starting at chars[i].
Braces ReadBraces(const std::vector<Char>& chars, std::size_t i) {
    Braces b;
    const std::size_t length = chars.size();
    if (i + 1 < length && chars[i + 1].ch == U'{' && chars[i + 1].valid) {
        // "{{}": the three characters go together, whatever the third one is.
        b.kind = Braces::Kind::LeftBrace;
        b.end = i + 3;
        return b;
    }
    std::u32string written;  // every character up to the closing brace
    bool badBytes = false;
    std::size_t j = i + 1;
    for (; j < length && !(chars[j].valid && chars[j].ch == U'}'); ++j) {
        if (chars[j].valid) written += chars[j].ch;
        else badBytes = true;
    }
    if (j >= length) {
        b.kind = Braces::Kind::Unclosed;
        b.end = length;
        return b;
    }
    b.end = j + 1;
    if (b.end < length && chars[b.end].valid && chars[b.end].ch == U'}') {
        // "{X}}" is a right brace, whatever X was.
        b.kind = Braces::Kind::RightBrace;
        b.end += 1;
        return b;
    }
    if (badBytes) {
        b.kind = Braces::Kind::BadBytes;
        return b;
    }

    const std::u32string upper = Upper(written);
    const std::size_t space = upper.find(U' ');
    const std::u32string name = upper.substr(0, space);
    const std::u32string rest = space == std::u32string::npos ? U"" : upper.substr(space + 1);
    const std::u32string restAsWritten = space == std::u32string::npos ? U"" : written.substr(space + 1);
    const auto startsWith = [&](const std::u32string& word) { return rest.compare(0, word.size(), word) == 0; };
    const bool down = rest == U"DOWN" || startsWith(U"DOWN ");
    const bool up = rest == U"UP" || startsWith(U"UP ");
    if (space != std::u32string::npos && (down || up)) {
        // {NAME DOWN}, {NAME UP}; anything after the word is a count, and an error.
        b.form = down ? Braces::Form::Down : Braces::Form::Up;
        if (rest != U"DOWN" && rest != U"UP") {
            b.count = rest;
            b.countAsWritten = restAsWritten;
        }
        b.name = name.substr(0, kNameLimit);
        if (b.name.size() == 1) b.character = written[0];
        return b;
    }
    if (space != std::u32string::npos && (name.size() == 1 || FindKeyName(utf8::Encode(name)))) {
        // After a key's name its count is read whole: the 20 characters are
        // the name's, and the longer names leave too little room for a count.
        b.name = name;
        b.count = rest;
        b.countAsWritten = restAsWritten;
    } else {
        // Any other name: the first 20 characters, the count among them.
        const std::u32string cut = upper.substr(0, kNameLimit);
        const std::size_t cutSpace = cut.find(U' ');
        b.name = cut.substr(0, cutSpace);
        if (cutSpace != std::u32string::npos) {
            b.count = cut.substr(cutSpace + 1);
            b.countAsWritten = written.substr(cutSpace + 1, kNameLimit - cutSpace - 1);
        }
    }
    if (b.name.size() == 1) b.character = written[0];
    return b;
}

// The named keys of a key string's braces, each once, for PreparedKeys.
std::vector<NamedKey> NamedKeysOf(const std::vector<Char>& chars) {
    std::vector<NamedKey> keys;
    for (std::size_t i = 0; i < chars.size();) {
        if (!(chars[i].valid && chars[i].ch == U'{')) {
            ++i;
            continue;
        }
        const Braces b = ReadBraces(chars, i);
        if (b.kind == Braces::Kind::Key && b.name.size() > 1)
            if (const auto key = FindKeyName(utf8::Encode(b.name));
                key && std::find(keys.begin(), keys.end(), *key) == keys.end())
                keys.push_back(*key);
        i = b.end;
    }
    return keys;
}

std::u32string ValidCharacters(const std::vector<Char>& chars) {
    std::u32string characters;
    for (const Char& c : chars)
        if (c.valid) characters += c.ch;
    return characters;
}

// Lets go of every key this call pressed and still holds, a group's prefixes
// and the keys of {NAME DOWN} included: a key left down would stay down for
// the user's whole desktop.
void ReleaseAllHeld(KeySendState& state) {
    state.inGroup = false;
    ReleaseHeldModifiers(state);
    ReleaseKeysHeldByName(state);
}

// The repeat count of "{NAME N}": an integer from 0 to 65535. Anything else
// would be taken modulo 65536: {BS -1} would send 65535 Backspaces.
std::uint16_t RepeatCount(const std::string& text, const std::string& asWritten) {
    const std::int32_t count = host::StrToInt(text);
    if (count < 0 || count > 0xFFFF)
        throw host::ConvertError("'" + asWritten + "' is not a valid repeat count");
    return static_cast<std::uint16_t>(count);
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

// {X DOWN} and {X UP}: a named key, or a character's key (with the modifiers
// it needs around the press alone), or its Unicode event; a character nothing
// can type sends nothing.
void SendHeldForm(KeySendState& state, const Braces& b) {
    const bool down = b.form == Braces::Form::Down;
    if (b.name.size() == 1) {
        KeyOutput& output = OutputOf(state);
        if (const KeyCode code = output.KeyScan(b.character); code != kNoKey) {
            if (down) HoldKeyCode(state, code, false);
            else LetKeyUp(state, static_cast<VirtualKey>(code & 0xFFu), false);
        } else if (output.TypesAsUnicodeEvent(b.character)) {
            if (down) HoldUnicode(state, b.character);
            else LetUnicodeUp(state, b.character);
        }
    } else if (const auto key = KeyOfName(utf8::Encode(b.name), &state)) {
        if (down) HoldKeyCode(state, key->vk, key->extended);
        else LetKeyUp(state, key->vk, key->extended);
    }
    ReleaseHeldModifiers(state);
}

// Handles the braces starting at chars[i]; returns false for an unclosed brace.
bool SendBraces(KeySendState& state, const std::vector<Char>& chars, const std::string& keys,
                std::size_t& i) {
    const Braces b = ReadBraces(chars, i);
    i = b.end;
    switch (b.kind) {
        case Braces::Kind::LeftBrace:
            SendBrace(state, U'{', kUsLeftBrace);
            return true;
        case Braces::Kind::Unclosed:
            ReleaseAllHeld(state);
            ShowSendKeysMessage("No Close", &state);
            return false;
        case Braces::Kind::RightBrace:
            SendBrace(state, U'}', kUsRightBrace);
            return true;
        case Braces::Kind::BadBytes:
            // A name with bytes that are no characters names nothing.
            ShowSendKeysMessage("Invalid character in SendKeys(\"" + keys + "\")", &state);
            return true;
        case Braces::Kind::Key:
            break;
    }

    if (b.form != Braces::Form::Press) {
        // A key goes down or comes up once: a count makes no sense.
        if (b.count)
            throw host::ConvertError("'" + utf8::Encode(b.countAsWritten) + "' is not a valid repeat count");
        SendHeldForm(state, b);
        return true;
    }

    const std::uint16_t count = b.count ? RepeatCount(utf8::Encode(*b.count), utf8::Encode(b.countAsWritten)) : 1;
    if (b.name.size() == 1) {
        // A single character sends itself, in the case it was written in; one
        // nothing can type sends nothing.
        TypeCharacter(state, b.character, count);
        return true;
    }
    if (const auto key = KeyOfName(utf8::Encode(b.name), &state)) {
        SendKeyCode(state, key->vk, count, true, key->extended);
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
    std::optional<ConsoleKeys> console;
    if (ConsoleLayout != nullptr) state.output = &console.emplace(*ConsoleLayout);
    const PreparedKeys prepared(OutputOf(state), ValidCharacters(chars), NamedKeysOf(chars));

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
                    PressModifier(state, kVkShift);
                    ++i;
                    break;
                case U'^':
                case U'$':
                    state.controlHeld = true;
                    PressModifier(state, kVkControl);
                    ++i;
                    break;
                case U'%':
                case U'@':
                    state.altHeld = true;
                    PressModifier(state, kVkAlt);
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
                    if (!SendBraces(state, chars, keys, i)) {
                        FinishKeys(state);
                        return false;
                    }
                    break;
                default:
                    SendCharacter(state, c, keys);
                    ++i;
                    break;
            }
        }
        // An unclosed group would otherwise keep its prefix held past the
        // call, and {NAME DOWN} its key.
        ReleaseAllHeld(state);
        FinishKeys(state);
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
