#pragma once
// The keyboard layouts of the simulated desktop, with Windows' own values:
// US, and German (QWERTZ) with its AltGr characters.

#include <cstdint>

namespace vrisk::sim {

enum class Layout { Us, De };

// Key code of a character: virtual key in the low byte, modifier bits (1 Shift,
// 2 Control, 4 Alt; AltGr is Control+Alt) in the high byte; 0xFFFF when the
// layout has no key for it.
std::uint16_t LayoutVkKeyScan(Layout layout, char32_t ch);

// Scan code of a virtual key; 0 when the keyboard has none.
std::uint32_t LayoutScanCode(Layout layout, std::uint32_t vk);

}  // namespace vrisk::sim
