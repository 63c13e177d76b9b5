#pragma once
// Other programs' windows through the foreign-toplevel protocol of wlroots
// compositors: the list kept up to date from its events, and the requests
// that activate and restore a toplevel.

#include <cstdint>
#include <map>
#include <memory>

#include "host/types.h"
#include "host/wayland_client/toplevel_list.h"

struct wl_array;
struct wl_output;
struct wl_seat;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_handle_v1_listener;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_manager_v1_listener;

namespace vrisk::host::wayland_client {
class Connection;
}  // namespace vrisk::host::wayland_client

namespace vrisk::host::wayland {


class ForeignToplevels {
public:
    // Binds the manager and reads the list it announces; throws host::Error
    // when the compositor offers none.
    explicit ForeignToplevels(wayland_client::Connection& wl);
    ~ForeignToplevels();
    ForeignToplevels(const ForeignToplevels&) = delete;
    ForeignToplevels& operator=(const ForeignToplevels&) = delete;

    // As of the last events handled.
    const wayland_client::ToplevelList& list() const { return list_; }

    // Ask for a toplevel to be focused on the seat; false when it has gone.
    bool Activate(WindowId id, wl_seat* seat);
    // Ask for it to be neither minimised nor maximised; false when it has gone.
    bool Restore(WindowId id);

private:
    // What a handle's events need to find their toplevel.
    struct Handle {
        ForeignToplevels* owner;
        WindowId id;
        zwlr_foreign_toplevel_handle_v1* proxy;
    };

    static const zwlr_foreign_toplevel_manager_v1_listener* ManagerListener();
    static const zwlr_foreign_toplevel_handle_v1_listener* HandleListener();
    static void OnToplevel(void* self, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle);
    static void OnFinished(void* self, zwlr_foreign_toplevel_manager_v1*);
    static void OnTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title);
    static void OnAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId);
    static void OnOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output);
    static void OnOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output);
    static void OnState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states);
    static void OnDone(void* data, zwlr_foreign_toplevel_handle_v1*);
    static void OnClosed(void* data, zwlr_foreign_toplevel_handle_v1*);
    static void OnParent(void* data, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1* parent);

    zwlr_foreign_toplevel_handle_v1* ProxyOf(WindowId id) const;

    wayland_client::Connection& wl_;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    bool finished_ = false;
    wayland_client::ToplevelList list_;
    std::map<WindowId, std::unique_ptr<Handle>> handles_;
};

}  // namespace vrisk::host::wayland
