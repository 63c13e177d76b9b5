#include "host/xkb/vk_table.h"

#include <algorithm>
#include <array>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace vrisk::host::xkb {
namespace {

constexpr std::array<VkKeysym, 140> MakeFixed() {
    std::array<VkKeysym, 140> table{{
        {0x03, XKB_KEY_Break},       {0x08, XKB_KEY_BackSpace},   {0x09, XKB_KEY_Tab},
        {0x0C, XKB_KEY_Clear},       {0x0D, XKB_KEY_Return},      {0x10, XKB_KEY_Shift_L},
        {0x11, XKB_KEY_Control_L},   {0x12, XKB_KEY_Alt_L},       {0x13, XKB_KEY_Pause},
        {0x14, XKB_KEY_Caps_Lock},   {0x1B, XKB_KEY_Escape},      {0x20, XKB_KEY_space},
        {0x21, XKB_KEY_Prior},       {0x22, XKB_KEY_Next},        {0x23, XKB_KEY_End},
        {0x24, XKB_KEY_Home},        {0x25, XKB_KEY_Left},        {0x26, XKB_KEY_Up},
        {0x27, XKB_KEY_Right},       {0x28, XKB_KEY_Down},        {0x2C, XKB_KEY_Print},
        {0x2D, XKB_KEY_Insert},      {0x2E, XKB_KEY_Delete},      {0x2F, XKB_KEY_Help},
        {0x5B, XKB_KEY_Super_L},     {0x5C, XKB_KEY_Super_R},     {0x5D, XKB_KEY_Menu},
        {0x5F, XKB_KEY_XF86Sleep},
        // The numpad's digits are its keys' second level: with NumLock off
        // their keys type Insert, End and so on, so the digits are bound to
        // keys of their own wherever they are pressed.
        {0x60, XKB_KEY_KP_0},        {0x61, XKB_KEY_KP_1},        {0x62, XKB_KEY_KP_2},
        {0x63, XKB_KEY_KP_3},        {0x64, XKB_KEY_KP_4},        {0x65, XKB_KEY_KP_5},
        {0x66, XKB_KEY_KP_6},        {0x67, XKB_KEY_KP_7},        {0x68, XKB_KEY_KP_8},
        {0x69, XKB_KEY_KP_9},        {0x6A, XKB_KEY_KP_Multiply}, {0x6B, XKB_KEY_KP_Add},
        {0x6D, XKB_KEY_KP_Subtract}, {0x6E, XKB_KEY_KP_Decimal},  {0x6F, XKB_KEY_KP_Divide},
        {0x90, XKB_KEY_Num_Lock},    {0x91, XKB_KEY_Scroll_Lock}, {0xA0, XKB_KEY_Shift_L},
        {0xA1, XKB_KEY_Shift_R},     {0xA2, XKB_KEY_Control_L},   {0xA3, XKB_KEY_Control_R},
        {0xA4, XKB_KEY_Alt_L},       {0xA5, XKB_KEY_Alt_R},
        {0xA6, XKB_KEY_XF86Back},    {0xA7, XKB_KEY_XF86Forward}, {0xA8, XKB_KEY_XF86Reload},
        {0xA9, XKB_KEY_XF86Stop},    {0xAA, XKB_KEY_XF86Search},  {0xAB, XKB_KEY_XF86Favorites},
        {0xAC, XKB_KEY_XF86HomePage}, {0xAD, XKB_KEY_XF86AudioMute}, {0xAE, XKB_KEY_XF86AudioLowerVolume},
        {0xAF, XKB_KEY_XF86AudioRaiseVolume}, {0xB0, XKB_KEY_XF86AudioNext}, {0xB1, XKB_KEY_XF86AudioPrev},
        {0xB2, XKB_KEY_XF86AudioStop}, {0xB3, XKB_KEY_XF86AudioPlay}, {0xB4, XKB_KEY_XF86Mail},
        {0xB5, XKB_KEY_XF86AudioMedia}, {0xB6, XKB_KEY_XF86Launch0}, {0xB7, XKB_KEY_XF86Launch1},
        // The US layout's punctuation keys, by their OEM codes.
        {0xBA, XKB_KEY_semicolon},   {0xBB, XKB_KEY_equal},       {0xBC, XKB_KEY_comma},
        {0xBD, XKB_KEY_minus},       {0xBE, XKB_KEY_period},      {0xBF, XKB_KEY_slash},
        {0xC0, XKB_KEY_grave},       {0xDB, XKB_KEY_bracketleft}, {0xDC, XKB_KEY_backslash},
        {0xDD, XKB_KEY_bracketright}, {0xDE, XKB_KEY_apostrophe},
    }};
    std::size_t n = 80;
    for (std::uint8_t i = 0; i < 10; ++i) table[n++] = {static_cast<std::uint8_t>('0' + i), static_cast<xkb_keysym_t>(XKB_KEY_0 + i)};
    for (std::uint8_t i = 0; i < 26; ++i) table[n++] = {static_cast<std::uint8_t>('A' + i), static_cast<xkb_keysym_t>(XKB_KEY_a + i)};
    for (std::uint8_t i = 0; i < 24; ++i) table[n++] = {static_cast<std::uint8_t>(0x70 + i), static_cast<xkb_keysym_t>(XKB_KEY_F1 + i)};
    if (n != table.size()) throw "the fixed table's size is wrong";  // fails the build
    return table;
}

// The keysym lookup walks it; Shift_L, Control_L and Alt_L answer 0x10-0x12,
// the generic keys, before their left-hand twins.
constexpr auto kFixed = MakeFixed();

// 0x92-0x96, 0xE1, 0xE3-0xE4, 0xE6 and 0xE9-0xF5 are OEM-specific, 0xDF is
// OEM_8: no Windows layout gives them a meaning of ours to clash with.
constexpr std::uint8_t kSpare[] = {
    0x92, 0x93, 0x94, 0x95, 0x96, 0xDF, 0xE1, 0xE3, 0xE4, 0xE6, 0xE9, 0xEA,
    0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
};

// Keys off the main block, by evdev keycode, with the Set-1 code Windows
// reports for them (the extended prefix dropped, as MapVirtualKey does).
struct KeycodeScan {
    xkb_keycode_t keycode;
    std::uint8_t scan;
};
constexpr KeycodeScan kExtended[] = {
    {104, 0x1C},  // KP_Enter
    {105, 0x1D},  // Control_R
    {106, 0x35},  // KP_Divide
    {107, 0x37},  // Print
    {108, 0x38},  // Alt_R
    {110, 0x47},  // Home
    {111, 0x48},  // Up
    {112, 0x49},  // Prior
    {113, 0x4B},  // Left
    {114, 0x4D},  // Right
    {115, 0x4F},  // End
    {116, 0x50},  // Down
    {117, 0x51},  // Next
    {118, 0x52},  // Insert
    {119, 0x53},  // Delete
    {127, 0x45},  // Pause
    {133, 0x5B},  // Super_L
    {134, 0x5C},  // Super_R
    {135, 0x5D},  // Menu
    {146, 0x63},  // Help
};

// evdev codes are the kernel's + 8; the kernel's equal Set-1 up to F12.
constexpr xkb_keycode_t kEvdevOffset = 8;
constexpr xkb_keycode_t kLastMainBlockScan = 0x58;

}  // namespace

std::span<const VkKeysym> FixedVirtualKeys() { return kFixed; }

std::optional<std::uint8_t> FixedVirtualKeyOf(xkb_keysym_t keysym) {
    for (const auto& entry : kFixed)
        if (entry.keysym == keysym) return entry.vk;
    return std::nullopt;
}

std::optional<xkb_keysym_t> KeysymOfVirtualKey(std::uint8_t vk, bool extended) {
    if (extended && vk == 0x0D) return XKB_KEY_KP_Enter;
    for (const auto& entry : kFixed)
        if (entry.vk == vk) return entry.keysym;
    return std::nullopt;
}

bool IsExtendedTwin(std::uint8_t vk, bool extended) { return extended && vk == 0x0D; }

std::span<const std::uint8_t> SpareVirtualKeys() { return kSpare; }

std::uint8_t ScanCodeOfKeycode(xkb_keycode_t keycode) {
    for (const auto& entry : kExtended)
        if (entry.keycode == keycode) return entry.scan;
    if (keycode > kEvdevOffset && keycode - kEvdevOffset <= kLastMainBlockScan)
        return static_cast<std::uint8_t>(keycode - kEvdevOffset);
    return 0;
}

}  // namespace vrisk::host::xkb
