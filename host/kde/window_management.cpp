#include "host/kde/window_management.h"

#include <algorithm>

#include <wayland-client.h>

#include "host/kde/protocols/plasma-window-management-client-protocol.h"
#include "host/wayland_client/connection.h"

namespace vrisk::host::kde {
namespace {

// window_with_uuid and get_window_by_uuid came with 13: below it a window
// is known by a number alone, which newer KWins answer with an object that
// reports its window closed.
constexpr std::uint32_t kByUuidSince = 13;
// The last version our description of the protocol lists every event of.
constexpr std::uint32_t kDescribedUpTo = 16;

}  // namespace

std::unique_ptr<WindowManagement> WindowManagement::Bind(wayland_client::Connection& wl) {
    if (!wl.Offers(org_kde_plasma_window_management_interface)) return nullptr;
    std::uint32_t version = 0;
    auto* manager = static_cast<org_kde_plasma_window_management*>(
        wl.Bind(org_kde_plasma_window_management_interface, kDescribedUpTo, &version));
    if (manager == nullptr) return nullptr;
    if (version < kByUuidSince) {
        // Its events go to a destroyed proxy, which libwayland drops.
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        return nullptr;
    }
    return std::unique_ptr<WindowManagement>(new WindowManagement(manager));
}

WindowManagement::WindowManagement(org_kde_plasma_window_management* manager) : manager_(manager) {
    static const org_kde_plasma_window_management_listener listener = {
        +[](void*, org_kde_plasma_window_management*, std::uint32_t) {},                // show_desktop_changed
        +[](void*, org_kde_plasma_window_management*, std::uint32_t) {},                // window (below 13)
        +[](void*, org_kde_plasma_window_management*, wl_array*) {},                    // stacking_order_changed
        +[](void*, org_kde_plasma_window_management*, const char*) {},                  // stacking_order_uuid_changed
        +[](void* self, org_kde_plasma_window_management*, std::uint32_t, const char* uuid) {
            static_cast<WindowManagement*>(self)->Announced(uuid);
        },
    };
    org_kde_plasma_window_management_add_listener(manager_, &listener, this);
}

WindowManagement::~WindowManagement() {
    for (const auto& window : windows_) org_kde_plasma_window_destroy(window->proxy);
    // The protocol has no request to let go of the manager: it goes with the connection.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
}

void WindowManagement::Announced(const char* uuid) noexcept {
    if (uuid == nullptr || *uuid == '\0') return;
    static const org_kde_plasma_window_listener listener = {
        +[](void*, org_kde_plasma_window*, const char*) {},  // title_changed
        +[](void*, org_kde_plasma_window*, const char*) {},  // app_id_changed
        +[](void* window, org_kde_plasma_window*, std::uint32_t flags) {
            auto* w = static_cast<Window*>(window);
            w->owner->StateChanged(w, flags);
        },
        +[](void*, org_kde_plasma_window*, std::int32_t) {},  // virtual_desktop_changed
        +[](void*, org_kde_plasma_window*, const char*) {},   // themed_icon_name_changed
        +[](void* window, org_kde_plasma_window*) {
            auto* w = static_cast<Window*>(window);
            w->owner->Unmapped(w);
        },
        +[](void*, org_kde_plasma_window*) {},                                                   // initial_state
        +[](void*, org_kde_plasma_window*, org_kde_plasma_window*) {},                           // parent_window
        +[](void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {},  // geometry
        +[](void*, org_kde_plasma_window*) {},                                                   // icon_changed
        +[](void*, org_kde_plasma_window*, std::uint32_t) {},                                    // pid_changed
        +[](void*, org_kde_plasma_window*, const char*) {},  // virtual_desktop_entered
        +[](void*, org_kde_plasma_window*, const char*) {},  // virtual_desktop_left
        +[](void*, org_kde_plasma_window*, const char*, const char*) {},  // application_menu
        +[](void*, org_kde_plasma_window*, const char*) {},  // activity_entered
        +[](void*, org_kde_plasma_window*, const char*) {},  // activity_left
        +[](void*, org_kde_plasma_window*, const char*) {},  // resource_name_changed
    };
    try {
        auto window = std::make_unique<Window>(Window{this, nullptr});
        windows_.reserve(windows_.size() + 1);
        window->proxy = org_kde_plasma_window_management_get_window_by_uuid(manager_, uuid);
        if (window->proxy == nullptr) {
            reliable_ = false;
            return;
        }
        org_kde_plasma_window_add_listener(window->proxy, &listener, window.get());
        windows_.push_back(std::move(window));
    } catch (...) {
        // A window whose state would go unseen.
        reliable_ = false;
    }
}

void WindowManagement::StateChanged(Window* window, std::uint32_t flags) noexcept {
    try {
        const bool changed = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0
                                 ? active_.insert(window).second
                                 : active_.erase(window) != 0;
        if (changed) ++changes_;
    } catch (...) {
        reliable_ = false;
    }
}

void WindowManagement::Unmapped(Window* window) noexcept {
    if (active_.erase(window) != 0) ++changes_;
    // Done with: destroyed from its own event, which libwayland allows.
    org_kde_plasma_window_destroy(window->proxy);
    const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
    if (it != windows_.end()) windows_.erase(it);
}

}  // namespace vrisk::host::kde
