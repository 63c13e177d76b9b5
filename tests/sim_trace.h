#pragma once
// What happened on the simulated desktop, one word each, for tests to compare:
// "Shift+" key down, "Shift-" key up, a trailing "x" for the extended flag,
// "U+00E9+" for a Unicode character event, "[Y]+" for a key by its place
// (console mode), named by what it is on a US keyboard, "box:TEXT".

#include <cstdio>
#include <string>

#include "host/layouts/physical_keys.h"
#include "host/sim/sim_desktop.h"

namespace vrisk::testing {

inline std::string CodePointName(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

inline std::string KeyName(std::uint8_t vk) {
    switch (vk) {
        case 0x08: return "Back";
        case 0x09: return "Tab";
        case 0x0D: return "Enter";
        case 0x10: return "Shift";
        case 0x11: return "Control";
        case 0x12: return "Alt";
        case 0x20: return "Space";
        default: break;
    }
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
    if (vk >= 0x70 && vk <= 0x7F) return "F" + std::to_string(vk - 0x6F);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", vk);
    return hex;
}

inline std::string PlaceName(PhysicalKey key) {
    if (key == 100) return "[RAlt]";
    if (key == 96) return "[NumpadEnter]";
    const auto vk = layouts::VirtualKeyOfKey(key);
    return "[" + (vk ? KeyName(*vk) : "#" + std::to_string(key)) + "]";
}

inline std::string KeyEventName(const sim::KeyEvent& e) {
    std::string out = e.physical != 0 ? PlaceName(e.physical) : e.unicode != 0 ? CodePointName(e.unicode) : KeyName(e.vk);
    out += (e.flags & host::kKeyEventUp) ? '-' : '+';
    if (e.flags & host::kKeyEventExtended) out += 'x';
    return out;
}

inline std::string TraceOf(const sim::SimDesktop& desktop) {
    std::string out;
    for (const auto& e : desktop.Trace()) {
        if (!out.empty()) out += ' ';
        if (e.kind == sim::TraceEntry::Kind::Key)
            out += KeyEventName(e.key);
        else
            out += "box:" + e.box.text;
    }
    return out;
}

}  // namespace vrisk::testing
