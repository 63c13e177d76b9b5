#include "host/wayland_client/toplevel_list.h"

#include <algorithm>
#include <utility>

namespace vrisk::host::wayland_client {
WindowId ToplevelList::Announce() {
    const WindowId id = next_++;
    entries_.emplace(id, Entry{});
    return id;
}

void ToplevelList::SetTitle(WindowId id, std::string title) {
    if (const auto it = entries_.find(id); it != entries_.end()) it->second.pending.title = std::move(title);
}

void ToplevelList::SetAppId(WindowId id, std::string appId) {
    if (const auto it = entries_.find(id); it != entries_.end()) it->second.pending.appId = std::move(appId);
}

void ToplevelList::SetStates(WindowId id, const std::vector<std::uint32_t>& states) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const auto has = [&](ToplevelState s) {
        return std::find(states.begin(), states.end(), static_cast<std::uint32_t>(s)) != states.end();
    };
    Toplevel& t = it->second.pending;
    t.activated = has(ToplevelState::Activated);
    t.minimized = has(ToplevelState::Minimized);
    t.maximized = has(ToplevelState::Maximized);
}

void ToplevelList::SetParent(WindowId id, WindowId parent) {
    if (const auto it = entries_.find(id); it != entries_.end()) it->second.pending.parent = parent;
}

void ToplevelList::Done(WindowId id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    const bool wasActivated = e.complete && e.shown.activated;
    e.shown = e.pending;
    e.complete = true;
    if (e.shown.activated && !wasActivated) e.activatedAt = ++activations_;
}

void ToplevelList::Remove(WindowId id) { entries_.erase(id); }

const Toplevel* ToplevelList::Find(WindowId id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() || !it->second.complete ? nullptr : &it->second.shown;
}

std::vector<WindowId> ToplevelList::InOrder() const {
    std::vector<std::pair<WindowId, std::uint64_t>> listed;
    for (const auto& [id, e] : entries_)
        if (e.complete) listed.emplace_back(id, e.activatedAt);
    // Stable: the never activated (0) keep the order they were announced in.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<WindowId> ids;
    for (const auto& entry : listed) ids.push_back(entry.first);
    return ids;
}

WindowId ToplevelList::Activated() const {
    WindowId found = 0;
    std::uint64_t latest = 0;
    for (const auto& [id, e] : entries_)
        if (e.complete && e.shown.activated && (found == 0 || e.activatedAt > latest)) {
            found = id;
            latest = e.activatedAt;
        }
    return found;
}

}  // namespace vrisk::host::wayland_client
