#include "host/linux/backend_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/errors.h"
#include "host/kde/compositor.h"
#include "host/kde/kde_system.h"
#include "host/wayland/wayland_system.h"
#include "host/x11/x11_system.h"

namespace vrisk::host::linux_desktop {
namespace {

DesktopBackend StartKde() {
    auto system = std::make_unique<kde::KdeSystem>();
    std::string description = "kde (" + system->Description() + ")";
    return DesktopBackend{std::move(system), "wayland,x11", std::move(description)};
}

DesktopBackend StartWlroots() {
    auto system = std::make_unique<wayland::WaylandSystem>();
    std::string description = "wlroots (" + system->Description() + ")";
    return DesktopBackend{std::move(system), "wayland,x11", std::move(description)};
}

DesktopBackend StartX11() {
    auto system = std::make_unique<x11::X11System>();
    const char* display = std::getenv("DISPLAY");
    return DesktopBackend{std::move(system), "x11", std::string("x11 (X display ") + (display ? display : "") + ")"};
}

struct Backend {
    const char* name;
    const char* alias;  // or null
    DesktopBackend (*start)();
    // Whether the session may have it, before trying: the automatic choice
    // tries those that may, in this order.
    bool (*mayHave)();
};

bool WaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

bool Always() { return true; }

constexpr Backend kBackends[] = {
    {"kde", nullptr, StartKde, kde::KWinSession},
    {"wlroots", "wayland", StartWlroots, WaylandSession},
    {"x11", nullptr, StartX11, Always},
};

// Desktops with back ends still to come.
constexpr const char* kNotYet[] = {"gnome"};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string KnownNames() {
    std::string names;
    for (const Backend& b : kBackends) {
        names += names.empty() ? "" : ", ";
        names += b.name;
        if (b.alias != nullptr) names += std::string(" (or ") + b.alias + ")";
    }
    return names;
}

}  // namespace

DesktopBackend ChooseDesktopBackend() {
    const char* forced = std::getenv("VRISK_BACKEND");
    if (forced != nullptr && *forced != '\0') {
        const std::string name = Lower(forced);
        for (const Backend& b : kBackends)
            if (name == b.name || (b.alias != nullptr && name == b.alias)) return b.start();
        for (const char* later : kNotYet)
            if (name == later)
                throw host::Error("VRISK_BACKEND=" + std::string(forced) +
                                  ": this vrisk has no back end for that desktop yet; it has " + KnownNames());
        throw host::Error("VRISK_BACKEND=" + std::string(forced) + " names no back end; there are " + KnownNames());
    }
    std::string passedOver;
    for (const Backend& b : kBackends) {
        if (!b.mayHave()) continue;
        try {
            DesktopBackend chosen = b.start();
            if (!passedOver.empty()) chosen.description += "; not " + passedOver;
            return chosen;
        } catch (const host::Error& error) {
            // The next one may do; the last one's error is what the user reads.
            if (&b == &kBackends[std::size(kBackends) - 1])
                throw host::Error(std::string(error.what()) + (passedOver.empty() ? "" : "; not " + passedOver));
            passedOver += (passedOver.empty() ? "" : "; not ") + std::string(b.name) + ": " + error.what();
        }
    }
    throw host::Error("no desktop back end can start");
}

}  // namespace vrisk::host::linux_desktop
