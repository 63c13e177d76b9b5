// Finding a top-level window by its title, or by text in its title, and
// bringing it to the front or restoring it.

#include <cstring>

#include "host/errors.h"
#include "host/system.h"
#include "keys/sendkeys.h"

namespace vrisk {

WindowId FoundWindow = 0;

void FindTargetWindow(const std::string& name) {
    auto& sys = host::system();
    FoundWindow = sys.FindWindowA(nullptr, name.c_str());
    if (FoundWindow != 0) return;
    if (name.empty()) return;  // an empty name occurs in no title
    sys.EnumWindows([&](WindowId window) {
        char title[260];
        title[0] = '\0';
        sys.GetWindowTextA(window, title, static_cast<int>(sizeof title));
        title[sizeof title - 1] = '\0';
        if (std::strstr(title, name.c_str()) != nullptr) {
            FoundWindow = window;
            return false;
        }
        return true;
    });
}

bool AppActivateContains(const std::string& name) {
    try {
        FindTargetWindow(name);
        if (FoundWindow == 0) return false;
        auto& sys = host::system();
        const auto lparam = static_cast<std::intptr_t>(FoundWindow);
        sys.SendMessageA(FoundWindow, host::kWmSysCommand, host::kScHotKey, lparam);
        sys.SendMessageA(FoundWindow, host::kWmSysCommand, host::kScRestore, lparam);
        sys.SetForegroundWindow(FoundWindow);
        return true;
    } catch (const host::Error&) {
        return false;
    }
}

bool appRestoreContains(const std::string& name) {
    try {
        FindTargetWindow(name);
        if (FoundWindow == 0) return false;
        host::system().ShowWindow(FoundWindow, host::kSwRestore);
        return true;
    } catch (const host::Error&) {
        return false;
    }
}

}  // namespace vrisk
