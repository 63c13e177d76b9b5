#pragma once
// Plain types shared by every layer: what a key, a key code and a window are,
// without any platform's headers.

#include <cstdint>

namespace vrisk {

// 8-bit host key number (Shift 0x10, Control 0x11, ...).
using VirtualKey = std::uint8_t;

// Virtual key in the low byte, modifier bits (1 Shift, 2 Control, 4 Alt) in the high byte.
using KeyCode = std::uint16_t;
inline constexpr KeyCode kNoKey = 0xFFFF;

// A key a key string names: its virtual key, and whether it goes with the
// extended-key flag (the numpad's Enter is Enter's virtual key, extended).
struct NamedKey {
    VirtualKey vk = 0;
    bool extended = false;
    bool operator==(const NamedKey&) const = default;
};

// A key by its place on the keyboard, whatever the layout makes of it: its
// evdev code (the Linux kernel's KEY_ number; the US keyboard's A is 30).
using PhysicalKey = std::uint16_t;

// Opaque handle of a top-level window or control; 0 is "no window".
using WindowId = std::uintptr_t;

}  // namespace vrisk
