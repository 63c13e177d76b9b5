// Typing a text as it is: every character itself, line breaks as Enter and
// tabs as Tab, piece after piece so that a text of any length streams.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/utf8.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"
#include "keys/typing.h"

namespace vrisk {
namespace {

constexpr VirtualKey kVkTab = 0x09;

std::string NoKeyMessage(char32_t ch, std::uint64_t offset) {
    char text[96];
    std::snprintf(text, sizeof text, "No key for U+%04X (byte offset %llu of the text)", static_cast<unsigned>(ch),
                  static_cast<unsigned long long>(offset));
    return text;
}

}  // namespace

void SendText(TextPieces& text, bool pumpInput, KeyWatch* watch) {
    KeySendState state;
    state.pumpInput = pumpInput;
    state.watch = watch;
    std::optional<ConsoleKeys> console;
    if (ConsoleLayout != nullptr) state.output = &console.emplace(*ConsoleLayout);

    try {
        std::string piece;
        std::uint64_t offset = 0;  // of the piece's first byte in the text
        bool afterReturn = false;  // a line feed right after a carriage return is the same line break
        while (text.Next(piece)) {
            std::u32string characters;
            for (std::size_t at = 0; at < piece.size();) {
                const utf8::Step step = utf8::Decode(piece, at);
                characters += step.character;
                at += step.length;
            }
            const PreparedKeys prepared(OutputOf(state), characters, {});
            std::size_t at = 0;
            for (const char32_t ch : characters) {
                const std::uint64_t here = offset + at;
                at += utf8::Encode(ch).size();
                const bool lineFeedOfReturn = afterReturn && ch == U'\n';
                afterReturn = ch == U'\r';
                if (lineFeedOfReturn) continue;
                if (ch == U'\n' || ch == U'\r') {
                    PressKey(state, kVkEnter, 1, true);
                } else if (ch == U'\t') {
                    PressKey(state, kVkTab, 1, true);
                } else if (!TypeCharacter(state, ch, 1)) {
                    ShowSendKeysMessage(NoKeyMessage(ch, here), &state);
                }
            }
            offset += piece.size();
        }
        FinishKeys(state);
    } catch (...) {
        // As a key string: whatever is down goes up, and the error that ended
        // the text is the one passed on.
        try {
            ReleaseEverything(state);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace vrisk
