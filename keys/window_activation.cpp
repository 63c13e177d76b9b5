// Finding a top-level window by its title, or by text in its title, and
// bringing it to the front or restoring it.

#include "host/errors.h"
#include "host/system.h"
#include "host/utf8.h"
#include "keys/sendkeys.h"

namespace vrisk {
namespace {
// Titles are searched on their first 259 characters.
constexpr std::size_t kTitleLimit = 259;
}  // namespace

WindowId FoundWindow = 0;

void FindTargetWindow(const std::string& name) {
    auto& sys = host::system();
    FoundWindow = 0;
    // An empty name is no name: it must not pick some untitled window.
    if (name.empty()) return;
    try {
        FoundWindow = sys.FindWindowW(name);
        if (FoundWindow != 0) return;
        sys.EnumWindows([&](WindowId window) {
            const std::string title = utf8::Prefix(sys.GetWindowTextW(window), kTitleLimit);
            if (title.find(name) != std::string::npos) {
                FoundWindow = window;
                return false;
            }
            return true;
        });
    } catch (const host::Error& error) {
        // A list that could not be read says nothing about the window: a
        // caller that took it for "gone" would report success.
        FoundWindow = 0;
        throw WindowListError(error.what());
    }
}

bool AppActivateContains(const std::string& name) {
    try {
        FindTargetWindow(name);
        if (FoundWindow == 0) return false;
        auto& sys = host::system();
        if (!sys.SendSysCommand(FoundWindow, host::SysCommand::HotKey, kActivationTimeoutMs)) return false;
        if (!sys.SendSysCommand(FoundWindow, host::SysCommand::Restore, kActivationTimeoutMs)) return false;
        sys.SetForegroundWindow(FoundWindow);
        return true;
    } catch (const WindowListError&) {
        throw;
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
    } catch (const WindowListError&) {
        throw;
    } catch (const host::Error&) {
        return false;
    }
}

}  // namespace vrisk
