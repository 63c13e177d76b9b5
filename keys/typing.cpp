/*
 * Announces and types characters through a KeyOutput. PreparedKeys scans a stretch's characters
 * once and collects those with no key that the output types as Unicode. It brackets the stretch
 * with BeginKeyString and EndKeyString only when there is something to announce. TypeCharacter
 * prefers the layout key and falls back to Unicode events.
 */
#include "keys/typing.h"

#include <utility>

namespace vrisk {
namespace {

constexpr VirtualKey kVkSpace = 0x20;

void SendUnicode(KeySendState& state, char32_t ch, std::uint16_t count) {
    for (std::uint16_t n = 0; n < count; ++n) {
        // Each repetition is a press then a release, so a count of 3 sends six events.
        PostUnicodeEvent(state, ch, false);
        PostUnicodeEvent(state, ch, true);
    }
}

}  // namespace

PreparedKeys::PreparedKeys(KeyOutput& output, const std::u32string& characters, std::vector<NamedKey> keys)
    : output_(output) {
    std::u32string unicode;
    for (const char32_t c : characters) {
        // Skips repeats so each character is announced once.
        if (unicode.find(c) != std::u32string::npos) continue;
        if (output.KeyScan(c) == kNoKey && output.TypesAsUnicodeEvent(c)) unicode += c;
    }
    // With nothing to announce, begun_ stays false and the destructor never calls EndKeyString.
    if (unicode.empty() && keys.empty()) return;
    output.BeginKeyString(unicode, keys);
    begun_ = true;
}

PreparedKeys::~PreparedKeys() {
    if (begun_) output_.EndKeyString();
}

bool TypeCharacter(KeySendState& state, char32_t ch, std::uint16_t count) {
    KeyOutput& output = OutputOf(state);
    if (const KeyCode code = output.KeyScan(ch); code != kNoKey) {
        if (output.NeedsSpaceAfter(ch)) {
            // A dead key gets its own Space on every repetition, not one Space after count
            // presses.
            for (std::uint16_t n = 0; n < count; ++n) {
                SendKeyCode(state, code, 1, true);
                PressKey(state, kVkSpace, 1, true);
            }
        } else {
            SendKeyCode(state, code, count, true);
        }
    } else if (output.TypesAsUnicodeEvent(ch)) {
        SendUnicode(state, ch, count);
    } else {
        // Returns before ReleaseHeldModifiers, so held modifiers stay as they were when nothing
        // was sent.
        return false;
    }
    ReleaseHeldModifiers(state);
    return true;
}

}  // namespace vrisk
