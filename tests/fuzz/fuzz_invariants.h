#pragma once
// What must hold after any input, checked on the simulated desktop's record
// of what reached the system: a failure aborts, which the fuzzer reports
// with the input.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/sim/sim_desktop.h"
#include "host/system.h"

namespace vrisk::fuzz {

[[noreturn]] inline void Violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

// Every key that went down has come up again.
inline void NoKeyLeftDown(const sim::SimDesktop& desktop) {
    struct Down {
        std::uint8_t vk;
        char32_t unicode;
        PhysicalKey physical;  // console mode's keys by their place
    };
    std::vector<Down> down;
    for (const sim::KeyEvent& e : desktop.KeyEvents()) {
        const auto same = [&](const Down& d) {
            return d.vk == e.vk && d.unicode == e.unicode && d.physical == e.physical;
        };
        std::erase_if(down, same);
        if ((e.flags & host::kKeyEventUp) == 0) down.push_back(Down{e.vk, e.unicode, e.physical});
    }
    if (!down.empty()) Violated("a key is still down at the end");
}

}  // namespace vrisk::fuzz
