#pragma once
// A layout from vrisk's tables (any xkb layout) as Windows would report it
// on the simulated desktop: letters on the virtual keys of their letters
// wherever the layout puts them, other keys on the US virtual key of their
// place where it is free, else on a virtual key Windows leaves to OEMs;
// AltGr as Control+Alt.

#include <array>
#include <cstdint>

#include "host/layouts/layout_tables.h"
#include "host/types.h"

namespace vrisk::sim {

class TableLayout {
public:
    explicit TableLayout(const layouts::LayoutTable& table);
    // As LayoutVkKeyScan and LayoutScanCode answer for the layouts of their own.
    std::uint16_t KeyScan(char32_t character) const;
    std::uint32_t ScanCode(std::uint32_t vk) const;

private:
    const layouts::LayoutTable* table_;
    std::array<VirtualKey, 256> vkOfKey_{};   // by evdev code; 0: none
    std::array<PhysicalKey, 256> keyOfVk_{};  // by virtual key; 0: the US place
};

}  // namespace vrisk::sim
