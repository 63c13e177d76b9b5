#pragma once
// The US keyboard layout of the simulated desktop.

#include <cstdint>

namespace vrisk::sim {

// Key code of a character on a US layout; 0xFFFF when the layout has no key for it.
std::uint16_t UsVkKeyScan(char ch);

// Scan code of a virtual key on a US keyboard; 0 when it has none.
std::uint32_t UsScanCode(std::uint32_t vk);

}  // namespace vrisk::sim
