#include "host/sim/keyboard_layouts.h"

#include <cstring>

namespace vrisk::sim {
namespace {

constexpr std::uint16_t kNone = 0xFFFF;
constexpr std::uint16_t kShift = 0x0100;
constexpr std::uint16_t kAltGr = 0x0600;  // Control+Alt, as Windows reports AltGr

// A character of the layout and the key code that types it.
struct CharKey {
    char32_t ch;
    std::uint16_t code;
};

// Punctuation of the US layout: 0xBA..0xC0 and 0xDB..0xDE are its OEM keys.
constexpr CharKey kUsPunctuation[] = {
    {U';', 0xBA}, {U':', kShift | 0xBA}, {U'=', 0xBB}, {U'+', kShift | 0xBB},
    {U',', 0xBC}, {U'<', kShift | 0xBC}, {U'-', 0xBD}, {U'_', kShift | 0xBD},
    {U'.', 0xBE}, {U'>', kShift | 0xBE}, {U'/', 0xBF}, {U'?', kShift | 0xBF},
    {U'`', 0xC0}, {U'~', kShift | 0xC0}, {U'[', 0xDB}, {U'{', kShift | 0xDB},
    {U'\\', 0xDC}, {U'|', kShift | 0xDC}, {U']', 0xDD}, {U'}', kShift | 0xDD},
    {U'\'', 0xDE}, {U'"', kShift | 0xDE},
    {U')', kShift | '0'}, {U'!', kShift | '1'}, {U'@', kShift | '2'}, {U'#', kShift | '3'},
    {U'$', kShift | '4'}, {U'%', kShift | '5'}, {U'^', kShift | '6'}, {U'&', kShift | '7'},
    {U'*', kShift | '8'}, {U'(', kShift | '9'},
};

// German (QWERTZ), as Windows' layout has it: the umlauts and sharp s on OEM
// keys, AltGr for braces, brackets, backslash, @, the euro sign, ~ and |.
// ^ and the two accents are dead keys; the layout reports them all the same.
constexpr CharKey kDePunctuation[] = {
    {U'=', kShift | '0'}, {U'!', kShift | '1'}, {U'"', kShift | '2'}, {U'\u00A7', kShift | '3'},
    {U'$', kShift | '4'}, {U'%', kShift | '5'}, {U'&', kShift | '6'}, {U'/', kShift | '7'},
    {U'(', kShift | '8'}, {U')', kShift | '9'},
    {U'\u00B2', kAltGr | '2'}, {U'\u00B3', kAltGr | '3'}, {U'{', kAltGr | '7'}, {U'[', kAltGr | '8'},
    {U']', kAltGr | '9'}, {U'}', kAltGr | '0'},
    {U'@', kAltGr | 'Q'}, {U'\u20AC', kAltGr | 'E'}, {U'\u00B5', kAltGr | 'M'},
    {U'\u00DF', 0xDB}, {U'?', kShift | 0xDB}, {U'\\', kAltGr | 0xDB},
    {U'\u00B4', 0xDD}, {U'`', kShift | 0xDD},
    {U'\u00FC', 0xBA}, {U'\u00DC', kShift | 0xBA},
    {U'+', 0xBB}, {U'*', kShift | 0xBB}, {U'~', kAltGr | 0xBB},
    {U'\u00F6', 0xC0}, {U'\u00D6', kShift | 0xC0},
    {U'\u00E4', 0xDE}, {U'\u00C4', kShift | 0xDE},
    {U'#', 0xBF}, {U'\'', kShift | 0xBF},
    {U'^', 0xDC}, {U'\u00B0', kShift | 0xDC},
    {U',', 0xBC}, {U';', kShift | 0xBC}, {U'.', 0xBE}, {U':', kShift | 0xBE},
    {U'-', 0xBD}, {U'_', kShift | 0xBD},
    {U'<', 0xE2}, {U'>', kShift | 0xE2}, {U'|', kAltGr | 0xE2},
};

struct Scan {
    std::uint8_t vk;
    std::uint8_t scan;
};

// Scan codes of a US keyboard, by virtual key.
constexpr Scan kUsScanCodes[] = {
    {0x03, 0x46}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0C, 0x4C}, {0x0D, 0x1C}, {0x10, 0x2A},
    {0x11, 0x1D}, {0x12, 0x38}, {0x13, 0x45}, {0x14, 0x3A}, {0x1B, 0x01}, {0x20, 0x39},
    {0x21, 0x49}, {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47}, {0x25, 0x4B}, {0x26, 0x48},
    {0x27, 0x4D}, {0x28, 0x50}, {0x2C, 0x54}, {0x2D, 0x52}, {0x2E, 0x53}, {0x2F, 0x63},
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06},
    {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21},
    {0x47, 0x22}, {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26},
    {0x4D, 0x32}, {0x4E, 0x31}, {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13},
    {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D},
    {0x59, 0x15}, {0x5A, 0x2C}, {0x5B, 0x5B}, {0x5C, 0x5C}, {0x5D, 0x5D},
    {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C},
    {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E},
    {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0x35},
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40},
    {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
    {0x7C, 0x64}, {0x7D, 0x65}, {0x7E, 0x66}, {0x7F, 0x67},
    {0x90, 0x45}, {0x91, 0x46}, {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x1D},
    {0xA4, 0x38}, {0xA5, 0x38},
    {0xBA, 0x27}, {0xBB, 0x0D}, {0xBC, 0x33}, {0xBD, 0x0C}, {0xBE, 0x34}, {0xBF, 0x35},
    {0xC0, 0x29}, {0xDB, 0x1A}, {0xDC, 0x2B}, {0xDD, 0x1B}, {0xDE, 0x28}, {0xE2, 0x56},
};

// Where the German keyboard differs: Y and Z swapped, and its OEM keys.
constexpr Scan kDeScanCodes[] = {
    {0x59, 0x2C}, {0x5A, 0x15},
    {0xBA, 0x1A}, {0xBB, 0x1B}, {0xBC, 0x33}, {0xBD, 0x35}, {0xBE, 0x34}, {0xBF, 0x2B},
    {0xC0, 0x27}, {0xDB, 0x0C}, {0xDC, 0x29}, {0xDD, 0x0D}, {0xDE, 0x28}, {0xE2, 0x56},
};

template <std::size_t N>
std::uint16_t Lookup(const CharKey (&table)[N], char32_t ch) {
    for (const auto& key : table)
        if (key.ch == ch) return key.code;
    return kNone;
}

template <std::size_t N>
std::uint32_t Lookup(const Scan (&table)[N], std::uint32_t vk, std::uint32_t otherwise) {
    for (const auto& entry : table)
        if (entry.vk == vk) return entry.scan;
    return otherwise;
}

// Letters, digits, space and the control characters: the same on both layouts.
std::uint16_t CommonKeyScan(char32_t c) {
    if (c >= U'a' && c <= U'z') return static_cast<std::uint16_t>(c - U'a' + U'A');
    if (c >= U'A' && c <= U'Z') return static_cast<std::uint16_t>(kShift + c);
    if (c >= U'0' && c <= U'9') return static_cast<std::uint16_t>(c);
    switch (c) {
        case U' ': return 0x0020;
        case 0x08: return 0x0008;  // Backspace
        case 0x09: return 0x0009;  // Tab
        case 0x0A: return 0x020D;  // Control+Enter
        case 0x0D: return 0x000D;  // Enter
        case 0x1B: return 0x001B;  // Escape
        case 0x7F: return 0x0208;  // Control+Backspace
        default: break;
    }
    if (c >= 0x01 && c <= 0x1A) return static_cast<std::uint16_t>(0x0240u + c);  // Control+letter
    return kNone;
}

// The US layout's control characters on its punctuation keys.
std::uint16_t UsControlPunctuation(char32_t c) {
    switch (c) {
        case 0x1C: return 0x02DC;  // Control+backslash
        case 0x1D: return 0x02DD;  // Control+]
        case 0x1E: return 0x0336;  // Control+Shift+6
        case 0x1F: return 0x03BD;  // Control+Shift+-
        default: return kNone;
    }
}

}  // namespace

std::uint16_t LayoutVkKeyScan(Layout layout, char32_t ch) {
    if (const std::uint16_t common = CommonKeyScan(ch); common != kNone) return common;
    if (layout == Layout::De) return Lookup(kDePunctuation, ch);
    if (const std::uint16_t control = UsControlPunctuation(ch); control != kNone) return control;
    return Lookup(kUsPunctuation, ch);
}

std::uint32_t LayoutScanCode(Layout layout, std::uint32_t vk) {
    const std::uint32_t us = Lookup(kUsScanCodes, vk, 0);
    return layout == Layout::De ? Lookup(kDeScanCodes, vk, us) : us;
}

}  // namespace vrisk::sim
