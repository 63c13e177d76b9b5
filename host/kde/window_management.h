#pragma once
// KWin's window management (org_kde_plasma_window_management) on vrisk's own
// Wayland connection, read for one thing: whether the active window has
// changed. KWin tells every change of it there as it makes it, from the
// thread that handles the fake input, so these events come in order with the
// answers to the fake input's round trips. KWin offers the interface only to
// programs whose .desktop file asks for it, as for the fake input.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

struct org_kde_plasma_window;
struct org_kde_plasma_window_management;

namespace vrisk::host::wayland_client {
class Connection;
}

namespace vrisk::host::kde {

class WindowManagement {
public:
    // Binds the interface when KWin offers it to this program at a version
    // that names windows by uuid (13); null when it does not. Reads
    // nothing yet: the windows and their states come with the next round
    // trips.
    static std::unique_ptr<WindowManagement> Bind(wayland_client::Connection& wl);
    ~WindowManagement();
    WindowManagement(const WindowManagement&) = delete;
    WindowManagement& operator=(const WindowManagement&) = delete;

    // How many times, in what has been read so far, a window became active
    // or stopped being active (closing while active included).
    std::uint64_t Changes() const { return changes_; }
    // How many windows are active in what has been read so far.
    std::size_t ActiveCount() const { return active_.size(); }
    // False once an event could not be taken (out of memory): from then on
    // what it says is not to be relied on.
    bool Reliable() const { return reliable_; }

private:
    struct Window {
        WindowManagement* owner;
        org_kde_plasma_window* proxy;
    };

    explicit WindowManagement(org_kde_plasma_window_management* manager);

    // The listeners' work; none of them throws.
    void Announced(const char* uuid) noexcept;
    void StateChanged(Window* window, std::uint32_t flags) noexcept;
    void Unmapped(Window* window) noexcept;

    org_kde_plasma_window_management* manager_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::set<const Window*> active_;
    std::uint64_t changes_ = 0;
    bool reliable_ = true;
};

}  // namespace vrisk::host::kde
