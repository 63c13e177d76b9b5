#include "app/keyboard_guard.h"

#include "host/system.h"
#include "host/toolkit.h"

namespace vrisk {
namespace {

bool FocusIsWith(std::uint32_t targetThread) {
    host::System& sys = host::system();
    const WindowId foreground = sys.GetForegroundWindow();
    return foreground != 0 && sys.GetWindowThreadProcessId(foreground, nullptr) == targetThread;
}

}  // namespace

bool WaitForTargetFocus(WindowId target, std::uint32_t limitMs) {
    host::System& sys = host::system();
    const std::uint32_t targetThread = sys.GetWindowThreadProcessId(target, nullptr);
    if (targetThread == 0) return false;  // the window has gone
    const std::uint32_t start = sys.timeGetTime();
    for (;;) {
        if (FocusIsWith(targetThread)) return true;
        const std::uint32_t elapsed = sys.timeGetTime() - start;  // wraps safely
        if (elapsed >= limitMs) return false;
        host::application().WaitForMessageOrTimeout(limitMs - elapsed);
        host::application().ProcessMessages();
    }
}

}  // namespace vrisk
