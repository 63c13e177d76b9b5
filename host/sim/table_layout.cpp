/*
 * Maps a layout table's keys to the virtual keys Windows would report, once at construction, and
 * answers key codes and scan codes from those maps. Letters take their own letter's virtual key
 * first; other keys then take their US virtual key where it is free, else the next spare one. When
 * the spares run out the remaining keys get none, and their characters have no key.
 */
#include "host/sim/table_layout.h"

#include "host/layouts/physical_keys.h"

namespace vrisk::sim {
namespace {

constexpr std::uint16_t kNone = 0xFFFF;
// Handed out in this order to keys whose US virtual key is missing or already taken; thirteen in
// all.
constexpr VirtualKey kSpare[] = {0x92, 0x93, 0x94, 0x95, 0x96, 0xE1, 0xE3, 0xE4, 0xE6, 0xE9, 0xEA, 0xEB, 0xEC};

// Backspace, Tab, Enter, Escape and the Control characters, on every layout.
std::uint16_t ControlKeyScan(char32_t c) {
    switch (c) {
        case 0x08: return 0x0008;
        case 0x09: return 0x0009;
        case 0x0A: return 0x020D;  // Control+Enter
        case 0x0D: return 0x000D;
        case 0x1B: return 0x001B;
        case 0x7F: return 0x0208;  // Control+Backspace
        default: break;
    }
    // 0x0240 + c is the Control bit on the letter's virtual key: 0x01 gives 0x0241, Control+A.
    if (c >= 0x01 && c <= 0x1A) return static_cast<std::uint16_t>(0x0240u + c);  // Control+letter
    return kNone;
}

}  // namespace

TableLayout::TableLayout(const layouts::LayoutTable& table) : table_(&table) {
    std::array<bool, 256> taken{};
    // Letters first: Windows names a letter's key after it wherever it is.
    for (std::size_t i = 0; i < table.count; ++i) {
        const layouts::LayoutKey& k = table.keys[i];
        // Skips chorded entries and keys already mapped; a letter's first unchorded key wins, and
        // a second key bearing it is left to the next pass.
        if (k.chord != 0 || k.character < U'a' || k.character > U'z' || vkOfKey_[k.key] != 0) continue;
        const auto vk = static_cast<VirtualKey>(k.character - U'a' + 'A');
        if (taken[vk]) continue;
        vkOfKey_[k.key] = vk;
        taken[vk] = true;
    }
    std::size_t spare = 0;
    for (std::size_t i = 0; i < table.count; ++i) {
        const PhysicalKey key = table.keys[i].key;
        if (vkOfKey_[key] != 0) continue;
        auto vk = layouts::VirtualKeyOfKey(key);
        if (!vk || taken[*vk]) {
            if (spare == std::size(kSpare)) continue;
            vk = kSpare[spare++];
        }
        vkOfKey_[key] = *vk;
        taken[*vk] = true;
    }
    // taken lets no virtual key go to two keys, so each maps back to exactly one key.
    for (std::size_t key = 0; key < vkOfKey_.size(); ++key)
        if (vkOfKey_[key] != 0) keyOfVk_[vkOfKey_[key]] = static_cast<PhysicalKey>(key);
}

std::uint16_t TableLayout::KeyScan(char32_t character) const {
    if (const std::uint16_t control = ControlKeyScan(character); control != kNone) return control;
    const auto key = layouts::KeyOfCharacter(*table_, character);
    if (!key || vkOfKey_[key->key] == 0) return kNone;
    std::uint16_t code = vkOfKey_[key->key];
    // Shift adds 0x0100: a shifted character on the key with virtual key 0x41 gives 0x0141.
    if ((key->chord & layouts::kChordShift) != 0) code |= 0x0100;
    if ((key->chord & layouts::kChordAltGr) != 0) code |= 0x0600;  // Control+Alt, as Windows reports AltGr
    return code;
}

std::uint32_t TableLayout::ScanCode(std::uint32_t vk) const {
    // Beyond the table: no scan code.
    if (vk > 0xFF) return 0;
    const PhysicalKey key = keyOfVk_[vk];
    // A virtual key no table key took falls back to its US place.
    const auto place =
        key != 0 ? std::optional<PhysicalKey>(key) : layouts::KeyOfVirtualKey(static_cast<VirtualKey>(vk), false);
    const auto scan = place ? layouts::ScanCodeOfKey(*place) : std::nullopt;
    return scan ? scan->code : 0;
}

}  // namespace vrisk::sim
