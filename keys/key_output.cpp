#include "keys/key_output.h"

#include <string>

#include "host/errors.h"
#include "host/layouts/layout_tables.h"
#include "host/layouts/physical_keys.h"
#include "host/system.h"
#include "keys/sendkeys.h"

namespace vrisk {

const layouts::LayoutTable* ConsoleLayout = nullptr;

namespace {

class HostKeyboard final : public KeyOutput {
public:
    KeyCode KeyScan(char32_t character) override { return host::system().VkKeyScanW(character); }
    bool TypesAsUnicodeEvent(char32_t character) override { return host::system().TypesAsUnicodeEvent(character); }
    bool NeedsSpaceAfter(char32_t) override { return false; }
    bool HasKey(const NamedKey&) override { return true; }
    std::uint8_t ScanCode(VirtualKey vk) override {
        return static_cast<std::uint8_t>(host::system().MapVirtualKeyA(vk, 0) & 0xFFu);
    }
    bool PostKey(VirtualKey vk, std::uint8_t scan, std::uint32_t flags) override {
        return host::system().keybd_event(vk, scan, flags, 0);
    }
    bool PostUnicode(char32_t character, bool keyUp) override {
        return host::system().SendUnicodeEvent(character, keyUp);
    }
    void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) override {
        host::system().BeginKeyString(characters, keys);
    }
    void EndKeyString() override { host::system().EndKeyString(); }
    std::uint32_t KeyRepeatDelayMs() override { return host::system().KeyRepeatDelayMs(); }
};

// The keys that stand for control characters in a key string: what Windows'
// own VkKeyScan gives them, but for the line feed, which is Enter here.
KeyCode ControlCharacterKey(char32_t character) {
    switch (character) {
        case U'\b': return 0x08;
        case U'\t': return 0x09;
        case U'\n':
        case U'\r': return kVkEnter;
        case 0x1B: return 0x1B;
        default: return kNoKey;
    }
}

}  // namespace

KeyOutput& HostKeys() {
    static HostKeyboard keyboard;
    return keyboard;
}

KeyOutput& OutputOf(const KeySendState& state) { return state.output != nullptr ? *state.output : HostKeys(); }

KeyCode ConsoleKeys::KeyScan(char32_t character) {
    if (character < 0x20) return ControlCharacterKey(character);
    const auto key = layouts::KeyOfCharacter(layout_, character);
    if (!key) return kNoKey;
    const auto vk = layouts::VirtualKeyOfKey(key->key);
    if (!vk) return kNoKey;
    std::uint8_t modifiers = 0;
    if ((key->chord & layouts::kChordShift) != 0) modifiers |= kCodeShift;
    if ((key->chord & layouts::kChordAltGr) != 0) modifiers |= kCodeAltGr;
    return static_cast<KeyCode>((modifiers << 8) | *vk);
}

bool ConsoleKeys::NeedsSpaceAfter(char32_t character) {
    const auto key = layouts::KeyOfCharacter(layout_, character);
    return key && (key->chord & layouts::kChordDeadThenSpace) != 0;
}

bool ConsoleKeys::HasKey(const NamedKey& key) { return layouts::KeyOfVirtualKey(key.vk, key.extended).has_value(); }

std::uint8_t ConsoleKeys::ScanCode(VirtualKey vk) {
    const auto key = layouts::KeyOfVirtualKey(vk, false);
    const auto scan = key ? layouts::ScanCodeOfKey(*key) : std::nullopt;
    return scan ? scan->code : 0;
}

bool ConsoleKeys::PostKey(VirtualKey vk, std::uint8_t, std::uint32_t flags) {
    const auto key = layouts::KeyOfVirtualKey(vk, (flags & host::kKeyEventExtended) != 0);
    // Named keys without a place were refused before they got here.
    if (!key) throw host::Error("console mode has no key for virtual key " + std::to_string(vk));
    return host::system().SendPhysicalKey(*key, (flags & host::kKeyEventUp) != 0);
}

bool ConsoleKeys::PostUnicode(char32_t, bool) {
    throw host::Error("console mode sends no Unicode character events");
}

std::uint32_t ConsoleKeys::KeyRepeatDelayMs() { return host::system().KeyRepeatDelayMs(); }

}  // namespace vrisk
