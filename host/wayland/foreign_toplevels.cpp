#include "host/wayland/foreign_toplevels.h"

#include <vector>

#include <wayland-client.h>

#include "host/errors.h"
#include "host/wayland/protocols/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "host/wayland_client/connection.h"

namespace vrisk::host::wayland {
namespace {

// Version 3 tells a toplevel's parent; nothing later is needed.
constexpr std::uint32_t kManagerVersion = 3;
constexpr std::uint32_t kListWithinMs = 2000;

}  // namespace

ForeignToplevels::ForeignToplevels(wayland_client::Connection& wl) : wl_(wl) {
    manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl.Bind(zwlr_foreign_toplevel_manager_v1_interface, kManagerVersion));
    if (manager_ == nullptr) throw host::Error("the Wayland desktop offers no list of windows");
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, ManagerListener(), this);
    // Every toplevel there is comes at once; the round trip after it has
    // them all, each with its properties.
    try {
        wl.RoundTrip(kListWithinMs);
    } catch (...) {
        for (auto& [id, handle] : handles_) zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
        zwlr_foreign_toplevel_manager_v1_destroy(manager_);
        throw;
    }
}

ForeignToplevels::~ForeignToplevels() {
    for (auto& [id, handle] : handles_) zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
    if (!finished_) zwlr_foreign_toplevel_manager_v1_stop(manager_);
    zwlr_foreign_toplevel_manager_v1_destroy(manager_);
}

zwlr_foreign_toplevel_handle_v1* ForeignToplevels::ProxyOf(WindowId id) const {
    if (list_.Find(id) == nullptr) return nullptr;
    const auto it = handles_.find(id);
    return it == handles_.end() ? nullptr : it->second->proxy;
}

bool ForeignToplevels::Activate(WindowId id, wl_seat* seat) {
    zwlr_foreign_toplevel_handle_v1* proxy = ProxyOf(id);
    if (proxy == nullptr) return false;
    zwlr_foreign_toplevel_handle_v1_activate(proxy, seat);
    wl_.Drain();
    return true;
}

bool ForeignToplevels::Restore(WindowId id) {
    zwlr_foreign_toplevel_handle_v1* proxy = ProxyOf(id);
    if (proxy == nullptr) return false;
    zwlr_foreign_toplevel_handle_v1_unset_minimized(proxy);
    zwlr_foreign_toplevel_handle_v1_unset_maximized(proxy);
    wl_.Drain();
    return true;
}

// The callbacks keep to the list's bookkeeping. Only running out of memory
// can throw there, and no exception may leave into libwayland: such an
// event is lost instead.

void ForeignToplevels::OnToplevel(void* self, zwlr_foreign_toplevel_manager_v1*,
                                  zwlr_foreign_toplevel_handle_v1* proxy) {
    auto* owner = static_cast<ForeignToplevels*>(self);
    try {
        const WindowId id = owner->list_.Announce();
        auto handle = std::make_unique<Handle>(Handle{owner, id, proxy});
        zwlr_foreign_toplevel_handle_v1_add_listener(proxy, HandleListener(), handle.get());
        owner->handles_.emplace(id, std::move(handle));
    } catch (...) {
        zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    }
}

void ForeignToplevels::OnFinished(void* self, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<ForeignToplevels*>(self)->finished_ = true;
}

void ForeignToplevels::OnTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    const auto* h = static_cast<Handle*>(data);
    try {
        h->owner->list_.SetTitle(h->id, title);
    } catch (...) {
    }
}

void ForeignToplevels::OnAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
    const auto* h = static_cast<Handle*>(data);
    try {
        h->owner->list_.SetAppId(h->id, appId);
    } catch (...) {
    }
}

void ForeignToplevels::OnOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void ForeignToplevels::OnOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void ForeignToplevels::OnState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    const auto* h = static_cast<Handle*>(data);
    try {
        const auto* first = static_cast<const std::uint32_t*>(states->data);
        h->owner->list_.SetStates(h->id, std::vector<std::uint32_t>(first, first + states->size / sizeof *first));
    } catch (...) {
    }
}

void ForeignToplevels::OnDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
    const auto* h = static_cast<Handle*>(data);
    h->owner->list_.Done(h->id);
}

void ForeignToplevels::OnClosed(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
    auto* h = static_cast<Handle*>(data);
    ForeignToplevels* owner = h->owner;
    const WindowId id = h->id;
    owner->list_.Remove(id);
    zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    owner->handles_.erase(id);  // h goes with it
}

void ForeignToplevels::OnParent(void* data, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1* parent) {
    const auto* h = static_cast<Handle*>(data);
    WindowId parentId = 0;
    if (parent != nullptr)
        if (const auto* p = static_cast<const Handle*>(zwlr_foreign_toplevel_handle_v1_get_user_data(parent)))
            parentId = p->id;
    h->owner->list_.SetParent(h->id, parentId);
}

const zwlr_foreign_toplevel_manager_v1_listener* ForeignToplevels::ManagerListener() {
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {
        ForeignToplevels::OnToplevel,
        ForeignToplevels::OnFinished,
    };
    return &listener;
}

const zwlr_foreign_toplevel_handle_v1_listener* ForeignToplevels::HandleListener() {
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        ForeignToplevels::OnTitle,  ForeignToplevels::OnAppId,  ForeignToplevels::OnOutputEnter,
        ForeignToplevels::OnOutputLeave, ForeignToplevels::OnState, ForeignToplevels::OnDone,
        ForeignToplevels::OnClosed, ForeignToplevels::OnParent,
    };
    return &listener;
}

}  // namespace vrisk::host::wayland
