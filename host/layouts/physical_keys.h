#pragma once
// The keys of a PC keyboard by their place, whatever the layout makes of
// them, numbered as evdev numbers them (the Linux kernel's KEY_ codes: the
// key labelled A on a US keyboard is 30). What console mode sends, and how
// each platform names the same key: its Set-1 scan code on Windows, its
// virtual key on a US keyboard for the key language.

#include <cstdint>
#include <optional>

#include "host/types.h"

namespace vrisk::layouts {

// A Set-1 scan code, and whether the key sends the E0 prefix before it
// (Windows' extended-key flag).
struct ScanCode {
    std::uint8_t code = 0;
    bool extended = false;
    bool operator==(const ScanCode&) const = default;
};

// The scan code of a key; none for a key we do not know.
std::optional<ScanCode> ScanCodeOfKey(PhysicalKey key);

// The key at a virtual key's place on a US keyboard, with the extended flag
// telling Enter from the numpad's Enter; none for a virtual key no key has.
std::optional<PhysicalKey> KeyOfVirtualKey(VirtualKey vk, bool extended);

// The virtual key of a key's place on a US keyboard (the other way round),
// for the keys a layout types characters on; the keys a US keyboard lacks
// (the Brazilian and Japanese extra keys) have virtual keys Windows leaves
// to such keyboards.
std::optional<VirtualKey> VirtualKeyOfKey(PhysicalKey key);

}  // namespace vrisk::layouts
