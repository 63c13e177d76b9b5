#include "host/kde/kwin_windows.h"

#include <set>
#include <vector>

namespace vrisk::host::kde {

bool KWinWindows::Take(const WindowReport& report) {
    if (report.seq <= lastSeq_) return false;
    lastSeq_ = report.seq;
    std::set<WindowId> listed;
    for (const ReportedWindow& w : report.windows) {
        auto [it, isNew] = idOfUuid_.emplace(w.uuid, 0);
        if (isNew) {
            it->second = list_.Announce();
            known_[it->second].uuid = w.uuid;
        }
        listed.insert(it->second);
        known_[it->second].pid = w.pid;
        known_[it->second].program = w.program;
    }
    // Every id is known now: the parents can be named, and each window's
    // state takes effect at once.
    for (const ReportedWindow& w : report.windows) {
        const WindowId id = idOfUuid_.at(w.uuid);
        list_.SetTitle(id, w.caption);
        std::vector<std::uint32_t> states;
        if (w.uuid == report.active) states.push_back(static_cast<std::uint32_t>(wayland_client::ToplevelState::Activated));
        if (w.minimized) states.push_back(static_cast<std::uint32_t>(wayland_client::ToplevelState::Minimized));
        list_.SetStates(id, states);
        const auto parent = w.parent.empty() ? idOfUuid_.end() : idOfUuid_.find(w.parent);
        list_.SetParent(id, parent == idOfUuid_.end() ? 0 : parent->second);
        list_.Done(id);
    }
    for (auto it = known_.begin(); it != known_.end();) {
        if (listed.count(it->first) != 0) {
            ++it;
            continue;
        }
        list_.Remove(it->first);
        idOfUuid_.erase(it->second.uuid);
        it = known_.erase(it);
    }
    return true;
}

std::string KWinWindows::UuidOf(WindowId id) const {
    const auto it = known_.find(id);
    return it == known_.end() ? std::string() : it->second.uuid;
}

std::uint32_t KWinWindows::PidOf(WindowId id) const {
    const auto it = known_.find(id);
    return it == known_.end() ? 0 : it->second.pid;
}

std::vector<std::string> KWinWindows::ProgramOf(WindowId id) const {
    const auto it = known_.find(id);
    return it == known_.end() ? std::vector<std::string>() : it->second.program;
}

}  // namespace vrisk::host::kde
