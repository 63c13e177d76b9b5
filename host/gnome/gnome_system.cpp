#include "host/gnome/gnome_system.h"

#include <cstdlib>

#include "host/dbus/bus.h"
#include "host/errors.h"
#include "host/gnome/gnome_keyboard.h"
#include "host/gnome/mutter_remote_desktop.h"
#include "host/gnome/portal_remote_desktop.h"
#include "host/gnome/restore_token.h"
#include "host/gnome/shell_extension.h"
#include "host/posix/stoppable_sleep.h"

namespace vrisk::host::gnome {
namespace {

// mutter makes a session's keyboard at its first key press, and the
// window's own keyboard comes some 50 ms later: without a key and this wait
// the first characters were lost (mutter 43).
constexpr auto kWarmUp = std::chrono::milliseconds(200);
// That first key: an evdev code the kernel gives no key (it lies between
// the last joystick button, 0x2e7, and KEY_MAX), so no keymap, program or
// input method has a meaning for it, and GTK passes it to no window.
constexpr std::uint32_t kEvdevUnassigned = 0x2f8;
// An activation the shell let go (its start-up overview took the focus
// back) is asked for again this often.
constexpr std::uint32_t kActivateAgainMs = 250;
// The user's answer to the portal's dialog.
constexpr std::uint32_t kConsentWithinMs = 120000;
constexpr const char* kTokenFile = "remote-desktop-portal.token";


std::uint32_t IdOf(WindowId window) {
    return window > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(window);
}

bool Refused(const dbus::Error& e) {
    return e.name() == "org.freedesktop.DBus.Error.AccessDenied" ||
           e.name() == "org.freedesktop.DBus.Error.NotSupported" ||
           e.name() == "org.freedesktop.DBus.Error.UnknownMethod" ||
           e.name() == "org.freedesktop.DBus.Error.ServiceUnknown";
}

// The remote desktop, as VRISK_GNOME_KEYS asks (portal or mutter) or, by
// itself: the portal where it can remember the user's consent (version 2
// on), else mutter's own session, which asks nothing, else the portal that
// asks every run.
std::unique_ptr<RemoteDesktop> StartRemoteDesktop(dbus::Bus& bus) {
    const char* forced = std::getenv("VRISK_GNOME_KEYS");
    const std::string way = forced != nullptr ? forced : "";
    const std::string tokenPath = RestoreTokenPath(kTokenFile);
    if (way == "portal") {
        const auto offer = PortalRemoteDesktop::Offered(bus);
        if (!offer) throw host::Error("VRISK_GNOME_KEYS=portal: no remote-desktop portal on the session bus");
        return std::make_unique<PortalRemoteDesktop>(bus, *offer, tokenPath, kConsentWithinMs);
    }
    if (way == "mutter") return std::make_unique<MutterRemoteDesktop>(bus);
    if (!way.empty()) throw host::Error("VRISK_GNOME_KEYS=" + way + " names no way to send keys; there are portal and mutter");

    // A portal that is not running is not started just to ask its version.
    std::optional<PortalOffer> offer;
    try {
        if (dbus::NameHasOwner(bus, "org.freedesktop.portal.Desktop", 2000)) offer = PortalRemoteDesktop::Offered(bus);
    } catch (const host::Error&) {
        // A portal that does not answer is as good as none.
    }
    if (offer && offer->keyboard && offer->version >= 2)
        return std::make_unique<PortalRemoteDesktop>(bus, *offer, tokenPath, kConsentWithinMs);
    std::string mutterRefused;
    if (MutterRemoteDesktop::Offered(bus)) {
        try {
            return std::make_unique<MutterRemoteDesktop>(bus);
        } catch (const dbus::Error& e) {
            if (!Refused(e)) throw;
            mutterRefused = e.what();
        }
    } else {
        mutterRefused = "mutter's remote desktop (org.gnome.Mutter.RemoteDesktop) is not on the session bus";
    }
    if (!offer) {
        try {
            offer = PortalRemoteDesktop::Offered(bus);
        } catch (const host::Error&) {
        }
    }
    if (offer && offer->keyboard) return std::make_unique<PortalRemoteDesktop>(bus, *offer, tokenPath, kConsentWithinMs);
    throw host::Error("no way to send keys on GNOME: " + mutterRefused + ", and no remote-desktop portal with a keyboard");
}

}  // namespace

GnomeSystem::GnomeSystem() : bus_(std::make_unique<dbus::Bus>()) {
    shell_ = std::make_unique<ShellExtension>(*bus_);
    const ShellExtension::Keyboard layout = shell_->KeyboardNow();
    desktop_ = StartRemoteDesktop(*bus_);
    keyboard_ = std::make_unique<GnomeKeyboard>(*desktop_, layout.names, layout.repeatDelayMs,
                                                [this] { shell_->Settle(); });
    // The warm-up: a key that means nothing to anyone, then a moment before
    // the first real key or activation, spent on whatever comes before them
    // (finding the window).
    desktop_->Keycode(kEvdevUnassigned, true);
    desktop_->Keycode(kEvdevUnassigned, false);
    warmUntil_ = std::chrono::steady_clock::now() + kWarmUp;
    warming_ = true;
}

GnomeSystem::~GnomeSystem() {
    keyboard_.reset();
    // Keys the input method still holds when the session's keyboard goes
    // reach no window (the last of a k item at ow0, its Enter): they are
    // passed on first, even on a stop (the releases among them), bounded.
    shell_->SettleBeforeEnd();
    desktop_.reset();
    shell_.reset();
    bus_.reset();
}

std::string GnomeSystem::Description() const {
    return "GNOME Shell, keys through " + desktop_->Description() + ", layout " + keyboard_->LayoutName() +
           ", windows from the extension " + shell_->Uuid();
}

void GnomeSystem::FinishWarmUp() {
    if (!warming_) return;
    warming_ = false;
    SleepUntilUnlessStopped(warmUntil_);
}

void GnomeSystem::CheckEvents() {
    if (auto error = bus_->TakeLaterError()) throw host::Error(*error);
}

bool GnomeSystem::Refresh() {
    auto windows = shell_->List();
    if (!windows) return false;
    windows_.Replace(std::move(*windows));
    return true;
}

// --- keyboard ---

DesktopKeyboard& GnomeSystem::Keys() { return *keyboard_; }

bool GnomeSystem::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extraInfo) {
    FinishWarmUp();
    PosixSystem::keybd_event(vk, scan, flags, extraInfo);
    bus_->Drain();
    CheckEvents();
    return true;
}

bool GnomeSystem::SendUnicodeEvent(char32_t character, bool keyUp) {
    FinishWarmUp();
    PosixSystem::SendUnicodeEvent(character, keyUp);
    bus_->Drain();
    CheckEvents();
    return true;
}

// --- windows ---

WindowId GnomeSystem::FindWindowW(const std::string& title) {
    if (!Refresh()) return 0;
    for (const ShellWindow& w : windows_.InOrder())
        if (w.title == title) return w.id;
    return 0;
}

void GnomeSystem::EnumWindows(const std::function<bool(WindowId)>& visit) {
    if (!Refresh()) return;
    std::vector<WindowId> ids;
    for (const ShellWindow& w : windows_.InOrder()) ids.push_back(w.id);
    for (const WindowId id : ids)
        if (!visit(id)) return;
}

std::string GnomeSystem::GetWindowTextW(WindowId window) {
    const ShellWindow* w = windows_.Find(IdOf(window));
    return w == nullptr ? std::string() : TitleAsGiven(w->title);
}

bool GnomeSystem::SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) {
    const std::uint32_t id = IdOf(window);
    if (id == 0) return false;
    if (command == SysCommand::Restore) return shell_->Restore(id);
    FinishWarmUp();
    // GNOME cannot tell whether a program answers: what can be awaited is
    // that the shell gave the window the focus, within the time.
    if (!shell_->Activate(id)) return false;
    const std::uint32_t start = timeGetTime();
    std::uint32_t asked = start;
    for (;;) {
        const auto focus = shell_->Focus();
        if (!focus) return false;
        if (focus->id == id) {
            windows_.Note(focus->id, focus->pid, focus->transientFor);
            return true;
        }
        const std::uint32_t now = timeGetTime();
        if (now - start >= timeoutMs) return false;
        if (now - asked >= kActivateAgainMs) {
            if (!shell_->Activate(id)) return false;
            asked = now;
        }
        const std::uint32_t left = timeoutMs - (now - start);
        if (!SleepUnlessStopped(std::chrono::milliseconds(left < kStopCheckMs ? left : kStopCheckMs))) return false;
    }
}

bool GnomeSystem::SetForegroundWindow(WindowId window) {
    const std::uint32_t id = IdOf(window);
    FinishWarmUp();
    return id != 0 && shell_->Activate(id);
}

bool GnomeSystem::ShowWindow(WindowId window, int cmdShow) {
    const std::uint32_t id = IdOf(window);
    if (id == 0) return false;
    if (cmdShow == kSwRestore) return shell_->Restore(id);
    return windows_.Find(id) != nullptr;
}

WindowId GnomeSystem::GetForegroundWindow() {
    FinishWarmUp();
    const auto focus = shell_->Focus();
    // The focus answer comes after those of every key sent before it.
    CheckEvents();
    if (!focus || focus->id == 0) return 0;
    windows_.Note(focus->id, focus->pid, focus->transientFor);
    return focus->id;
}

// A dialog counts as its owner's: the process asked for is the one of the
// window at the end of its chain of owners. A window whose process the
// shell does not know stands for a program of its own.
std::uint32_t GnomeSystem::GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) {
    const std::uint32_t id = IdOf(window);
    std::optional<std::uint32_t> root = id == 0 ? std::optional<std::uint32_t>(0) : windows_.RootOf(id);
    if (!root && Refresh()) root = windows_.RootOf(id);
    const std::uint32_t owner = root.value_or(id);
    if (processId != nullptr) {
        const ShellWindow* w = owner == 0 ? nullptr : windows_.Find(owner);
        *processId = owner == 0 ? 0 : (w != nullptr && w->pid != 0 ? w->pid : StandInProcessId(owner));
    }
    return owner;
}

}  // namespace vrisk::host::gnome
