#pragma once
// A fresh simulated desktop per test, installed as the host, with every
// process-wide setting of the key sender back at its start value.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "keys/sendkeys.h"
#include "support/wait.h"

namespace vrisk::testing {

class SimTest : public ::testing::Test {
protected:
    explicit SimTest(std::uint32_t startTime = 0) : desktop(startTime), app(desktop) {
        host::SetSystem(&desktop);
        host::SetApplication(&app);
        FixCase = true;
        KeyDelay = 100;
        WaitBusy = false;
        FoundWindow = 0;
    }
    ~SimTest() override {
        host::SetSystem(nullptr);
        host::SetApplication(nullptr);
    }

    // What happened, one word each: "Shift+" key down, "Shift-" key up, a trailing
    // "x" for the extended flag, "U+00E9+" for a Unicode character event, "box:TEXT".
    std::string Trace() const {
        std::string out;
        for (const auto& e : desktop.Trace()) {
            if (!out.empty()) out += ' ';
            switch (e.kind) {
                case sim::TraceEntry::Kind::Key:
                    out += e.key.unicode != 0 ? CodePoint(e.key.unicode) : KeyName(e.key.vk);
                    out += (e.key.flags & host::kKeyEventUp) ? '-' : '+';
                    if (e.key.flags & host::kKeyEventExtended) out += 'x';
                    break;
                case sim::TraceEntry::Kind::Box:
                    out += "box:" + e.box.text;
                    break;
            }
        }
        return out;
    }

    static std::string CodePoint(char32_t c) {
        char text[16];
        std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
        return text;
    }

    static std::string KeyName(std::uint8_t vk) {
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

    sim::SimDesktop desktop;
    sim::SimApplication app;
};

}  // namespace vrisk::testing
