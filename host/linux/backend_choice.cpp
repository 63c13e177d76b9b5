#include "host/linux/backend_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/errors.h"
#include "host/gnome/gnome_system.h"
#include "host/kde/compositor.h"
#include "host/kde/kde_system.h"
#include "host/wayland/wayland_system.h"
#include "host/x11/x11_system.h"

namespace vrisk::host::linux_desktop {
namespace {

DesktopBackend StartKde() {
    auto system = std::make_unique<kde::KdeSystem>();
    std::string description = "kde (" + system->Description() + ")";
    return DesktopBackend{std::move(system), nullptr, "wayland,x11", std::move(description)};
}

DesktopBackend StartWlroots() {
    auto system = std::make_unique<wayland::WaylandSystem>();
    std::string description = "wlroots (" + system->Description() + ")";
    return DesktopBackend{std::move(system), nullptr, "wayland,x11", std::move(description)};
}

DesktopBackend StartGnome() {
    auto system = std::make_unique<gnome::GnomeSystem>();
    std::string description = "gnome (" + system->Description() + ")";
    return DesktopBackend{std::move(system), nullptr, "wayland,x11", std::move(description)};
}

DesktopBackend StartX11() {
    auto system = std::make_unique<x11::X11System>();
    auto standIn = system->MakeStandInWindow();
    const char* display = std::getenv("DISPLAY");
    return DesktopBackend{std::move(system), std::move(standIn), "x11",
                          std::string("x11 (X display ") + (display ? display : "") + ")"};
}

struct Backend {
    const char* name;
    const char* alias;  // or null
    DesktopBackend (*start)();
    // Whether the session may have it, before trying: the automatic choice
    // tries those that may, in this order.
    bool (*mayHave)();
    // Whether a session that may have it must: then its refusal is the
    // answer, not a reason to try the next (on GNOME, X11 would see only
    // XWayland's windows and guess at the rest).
    bool mustWhereMay = false;
};

bool WaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

bool Always() { return true; }

// A Wayland session of GNOME's: XDG_CURRENT_DESKTOP lists GNOME
// ("GNOME", "ubuntu:GNOME"), as GNOME's sessions set it.
bool GnomeSession() {
    if (!WaylandSession()) return false;
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktops == nullptr) return false;
    std::string list = std::string(":") + desktops + ":";
    std::transform(list.begin(), list.end(), list.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return list.find(":GNOME:") != std::string::npos;
}

constexpr Backend kBackends[] = {
    {"gnome", nullptr, StartGnome, GnomeSession, true},
    {"kde", nullptr, StartKde, kde::KWinSession, false},
    {"wlroots", "wayland", StartWlroots, WaylandSession},
    {"x11", nullptr, StartX11, Always},
};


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
            if (b.mustWhereMay)
                throw host::Error(std::string(error.what()) + " (or VRISK_BACKEND=x11 for X11 programs alone)");
            // The next one may do; the last one's error is what the user reads.
            if (&b == &kBackends[std::size(kBackends) - 1])
                throw host::Error(std::string(error.what()) + (passedOver.empty() ? "" : "; not " + passedOver));
            passedOver += (passedOver.empty() ? "" : "; not ") + std::string(b.name) + ": " + error.what();
        }
    }
    throw host::Error("no desktop back end can start");
}

}  // namespace vrisk::host::linux_desktop
