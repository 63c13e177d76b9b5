// Finding a top-level window by its title, or by text in its title, and
// bringing it to the front or restoring it.

#include <string>
#include <vector>

#include "host/errors.h"
#include "host/system.h"
#include "host/utf8.h"
#include "keys/sendkeys.h"
#include "keys/target_criteria.h"

namespace vrisk {
namespace {
// Titles are searched on their first 259 characters.
constexpr std::size_t kTitleLimit = 259;
}  // namespace

WindowId FoundWindow = 0;
bool RefuseGuess = false;

namespace {

// "2 windows match "Untitled" mpgedit", and each of them on a line.
[[noreturn]] void RefuseTheGuess(const std::string& name, const std::vector<WindowId>& matches) {
    std::vector<std::string> lines;
    const WindowId foreground = host::system().GetForegroundWindow();
    for (const WindowId window : matches) lines.push_back(DescribeWindow(FactsOf(window, foreground)));
    throw TargetError(host::ExitStatus::Ambiguous,
                      std::to_string(matches.size()) + " windows match \"" + name + "\"" + Criteria.Described(),
                      std::move(lines));
}

// The search that weighs every window: with criteria, or to refuse a guess.
WindowId SearchEveryWindow(const std::string& name) {
    auto& sys = host::system();
    std::vector<WindowId> exact;
    std::vector<WindowId> containing;
    sys.EnumWindows([&](WindowId window) {
        const std::string full = sys.GetWindowTextW(window);
        const std::string title = utf8::Prefix(full, kTitleLimit);
        if (!Criteria.HeldBy(window, title)) return true;
        // No name: any title, every window that meets the criteria as good as another.
        if (name.empty() || full == name)
            exact.push_back(window);
        else if (title.find(name) != std::string::npos)
            containing.push_back(window);
        return true;
    });
    const std::vector<WindowId>& found = exact.empty() ? containing : exact;
    if (RefuseGuess && found.size() > 1) RefuseTheGuess(name, found);
    return found.empty() ? 0 : found.front();
}

}  // namespace

void FindTargetWindow(const std::string& name) {
    auto& sys = host::system();
    FoundWindow = 0;
    // An empty name is no name: it must not pick some untitled window.
    if (name.empty() && !Criteria.Any()) return;
    try {
        if (Criteria.Any() || RefuseGuess) {
            FoundWindow = SearchEveryWindow(name);
            return;
        }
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
    } catch (const TargetError&) {
        FoundWindow = 0;
        throw;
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
    } catch (const TargetError&) {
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
    } catch (const TargetError&) {
        throw;
    } catch (const host::Error&) {
        return false;
    }
}

}  // namespace vrisk
