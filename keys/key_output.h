#pragma once
// Where one key string's or text's keys go: the host's own keyboard (its
// layout; a character it lacks as a Unicode event or a key bound for it), or
// in console mode the keys, by their place, that type each character on a
// guest's layout, whatever the host's layout is: what a virtual machine's or
// a remote desktop's console reads, applying the guest's own layout.

#include <cstdint>
#include <string>
#include <vector>

#include "host/types.h"

namespace vrisk {

namespace layouts {
struct LayoutTable;
}
struct KeySendState;

// AltGr in a console key code: the right-hand Alt key, which is AltGr on
// the guests' layouts that have one (on X11 and Wayland guests Control+Alt
// is not). Only console mode's key codes carry it: in a host's, bits above
// Alt mean nothing.
inline constexpr std::uint8_t kCodeAltGr = 8;
inline constexpr VirtualKey kVkRightAlt = 0xA5;

class KeyOutput {
public:
    virtual ~KeyOutput() = default;
    // The key code that types a character (VkKeyScanW); kNoKey for none.
    virtual KeyCode KeyScan(char32_t character) = 0;
    // For a character with no key: whether it goes as a Unicode event.
    virtual bool TypesAsUnicodeEvent(char32_t character) = 0;
    // Whether the character's key is a dead key, which types it only with
    // a press of Space after it.
    virtual bool NeedsSpaceAfter(char32_t character) = 0;
    // Whether a named key can be pressed at all.
    virtual bool HasKey(const NamedKey& key) = 0;
    // The scan code of a virtual key (MapVirtualKeyA, map type 0).
    virtual std::uint8_t ScanCode(VirtualKey vk) = 0;
    // One key event, flags as keybd_event's; false when the system refused it.
    virtual bool PostKey(VirtualKey vk, std::uint8_t scan, std::uint32_t flags) = 0;
    virtual bool PostUnicode(char32_t character, bool keyUp) = 0;
    virtual void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) = 0;
    virtual void EndKeyString() = 0;
    virtual std::uint32_t KeyRepeatDelayMs() = 0;
};

// The host's keyboard, as host::system() is now.
KeyOutput& HostKeys();

// Where a call's keys go: its console keys, or the host's.
KeyOutput& OutputOf(const KeySendState& state);

// Console mode: the guest layout whose keys every key string and text is
// typed with; null (the state at start) for the host's keyboard. "oc<layout>"
// and "oc-".
extern const layouts::LayoutTable* ConsoleLayout;

// The keys of a guest layout by their place, sent with SendPhysicalKey.
class ConsoleKeys final : public KeyOutput {
public:
    explicit ConsoleKeys(const layouts::LayoutTable& layout) : layout_(layout) {}
    KeyCode KeyScan(char32_t character) override;
    bool TypesAsUnicodeEvent(char32_t) override { return false; }
    bool NeedsSpaceAfter(char32_t character) override;
    bool HasKey(const NamedKey& key) override;
    std::uint8_t ScanCode(VirtualKey vk) override;
    bool PostKey(VirtualKey vk, std::uint8_t scan, std::uint32_t flags) override;
    bool PostUnicode(char32_t character, bool keyUp) override;
    void BeginKeyString(const std::u32string&, const std::vector<NamedKey>&) override {}
    void EndKeyString() override {}
    std::uint32_t KeyRepeatDelayMs() override;

private:
    const layouts::LayoutTable& layout_;
};

}  // namespace vrisk
