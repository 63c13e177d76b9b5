#include "host/gnome/gnome_system.h"

#include <cstdlib>

#include "host/dbus/bus.h"
#include "host/ei/ei_connection.h"
#include "host/ei/ei_keyboard.h"
#include "host/ei/ei_library.h"
#include "host/errors.h"
#include "host/gnome/gnome_keyboard.h"
#include "host/gnome/mutter_remote_desktop.h"
#include "host/gnome/portal_remote_desktop.h"
#include "host/gnome/restore_token.h"
#include "host/gnome/shell_extension.h"
#include "host/posix/process_executable.h"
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
// Through EIS, mutter makes the keyboard with the device, but keys sent
// just after it is resumed were lost (none at 0 ms, some at 20 ms, none
// lost from 30 ms on, measured on mutter 48): the same wait, from then.
constexpr auto kEisSettle = std::chrono::milliseconds(200);
// mutter's EIS resumed its keyboard 15 to 130 ms after the connection.
constexpr std::uint32_t kEisReadyWithinMs = 5000;
// An activation the shell let go (its start-up overview took the focus
// back) is asked for again this often.
constexpr std::uint32_t kActivateAgainMs = 250;
// The user's answer to the portal's dialog, unless VRISK_CONSENT_SECONDS
// says (1 to 600).
constexpr std::uint32_t kConsentWithinS = 60;
constexpr std::uint32_t kConsentMostS = 600;
constexpr const char* kTokenFile = "remote-desktop-portal.token";
// What the EIS client calls itself (the desktop may show it).
constexpr const char* kEisName = "vrisk";
// mutter compiles a layout with these.
constexpr const char* kRules = "evdev";
constexpr const char* kModel = "pc105+inet";


std::uint32_t IdOf(WindowId window) {
    return window > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(window);
}

bool Refused(const dbus::Error& e) {
    return e.name() == "org.freedesktop.DBus.Error.AccessDenied" ||
           e.name() == "org.freedesktop.DBus.Error.NotSupported" ||
           e.name() == "org.freedesktop.DBus.Error.UnknownMethod" ||
           e.name() == "org.freedesktop.DBus.Error.ServiceUnknown";
}

std::uint32_t ConsentWithinMs() {
    const char* value = std::getenv("VRISK_CONSENT_SECONDS");
    if (value == nullptr || *value == '\0') return kConsentWithinS * 1000;
    std::uint32_t seconds = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || seconds > kConsentMostS) {
            seconds = 0;
            break;
        }
        seconds = seconds * 10 + static_cast<std::uint32_t>(*c - '0');
    }
    if (seconds < 1 || seconds > kConsentMostS)
        throw host::Error("VRISK_CONSENT_SECONDS=" + std::string(value) + " is no number of seconds from 1 to " +
                          std::to_string(kConsentMostS));
    return seconds * 1000;
}

// The group of the EIS keymap that GNOME types with: the one of the name
// GNOME's current input source compiles to. A keymap of one group, or one
// whose names do not tell, is typed in its first.
xkb_layout_index_t GroupOfSource(xkb_keymap* keymap, const LayoutNames& names) {
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap);
    if (groups <= 1) return 0;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return 0;
    const xkb_rule_names rules{kRules, kModel, names.layout.c_str(), names.variant.c_str(), names.options.c_str()};
    xkb_keymap* source = xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_layout_index_t found = 0;
    if (source != nullptr) {
        const char* wanted = xkb_keymap_layout_get_name(source, 0);
        for (xkb_layout_index_t g = 0; wanted != nullptr && g < groups; ++g) {
            const char* name = xkb_keymap_layout_get_name(keymap, g);
            if (name != nullptr && std::string(name) == wanted) {
                found = g;
                break;
            }
        }
        xkb_keymap_unref(source);
    }
    xkb_context_unref(context);
    return found;
}

}  // namespace

GnomeSystem::GnomeSystem() : bus_(std::make_unique<dbus::Bus>()) {
    shell_ = std::make_unique<ShellExtension>(*bus_);
    const ShellExtension::Keyboard layout = shell_->KeyboardNow();
    std::string noLibei;
    StartKeys(noLibei);
    if (ei_) {
        const std::uint32_t repeatDelayMs = layout.repeatDelayMs;
        auto keyboard = std::make_unique<ei::Keyboard>(
            *ei_, [names = layout.names](xkb_keymap* keymap) { return GroupOfSource(keymap, names); },
            [repeatDelayMs] { return repeatDelayMs; }, [this] { shell_->Settle(); });
        keysDescription_ = "libei on " + desktop_->Description() + " (its keyboard \"" + ei_->DeviceName() +
                           "\"), layout " + keyboard->LayoutName() + " from its keymap";
        keyboard_ = std::move(keyboard);
        // The keyboard is there; keys wait for it to settle, meanwhile the
        // window is found.
        warmUntil_ = ei_->ResumedAt() + kEisSettle;
        warming_ = true;
        return;
    }
    auto keyboard = std::make_unique<GnomeKeyboard>(*desktop_, layout.names, layout.repeatDelayMs,
                                                    [this] { shell_->Settle(); });
    keysDescription_ = desktop_->Description() + ", layout " + keyboard->LayoutName() +
                       (noLibei.empty() ? "" : "; not libei: " + noLibei);
    keyboard_ = std::move(keyboard);
    // The warm-up: a key that means nothing to anyone, then a moment before
    // the first real key or activation, spent on whatever comes before them
    // (finding the window).
    desktop_->Keycode(kEvdevUnassigned, true);
    desktop_->Keycode(kEvdevUnassigned, false);
    warmUntil_ = std::chrono::steady_clock::now() + kWarmUp;
    warming_ = true;
}

GnomeSystem::~GnomeSystem() {
    // Every key goes up, and through EIS the desktop confirms it has them.
    keyboard_.reset();
    // Keys the input method still holds when the session's keyboard goes
    // reach no window (the last of a k item at ow0, its Enter): they are
    // passed on first, even on a stop (the releases among them), bounded.
    shell_->SettleBeforeEnd();
    ei_.reset();
    desktop_.reset();
    shell_.reset();
    bus_.reset();
}

template <typename Session>
bool GnomeSystem::ConnectEis(Session& session, std::string& noLibei, bool portal) {
    const ei::Use use = ei::Wanted();
    if (use == ei::Use::Never) {
        noLibei = "VRISK_LIBEI=0";
        return false;
    }
    std::string why;
    const ei::Library* library = ei::Load(&why);
    if (library == nullptr) {
        if (use == ei::Use::Always) throw host::Error("VRISK_LIBEI=1, but " + why);
        noLibei = why;
        return false;
    }
    int fd = -1;
    try {
        fd = session.ConnectToEis();
    } catch (const dbus::Error& e) {
        // A desktop older than EIS (mutter 43) says it knows no such call.
        if (use == ei::Use::Always || !Refused(e)) throw;
        noLibei = e.what();
        return false;
    }
    try {
        ei_ = std::make_unique<ei::Connection>(*library, fd, kEisName, kEisReadyWithinMs);
    } catch (const host::Error& e) {
        // mutter's session still takes keys by its own calls; the portal's,
        // once connected to EIS, takes no others.
        if (use == ei::Use::Always || portal || host::StopWanted()) throw;
        noLibei = e.what();
        return false;
    }
    return true;
}

// The remote desktop, as VRISK_GNOME_KEYS asks (portal or mutter) or, by
// itself: mutter's own session, which asks nothing, else the portal (where
// mutter is not to be reached, as from a sandbox), which asks the user once
// where it can remember the answer (version 2 on), else on every run.
void GnomeSystem::StartKeys(std::string& noLibei) {
    const char* forced = std::getenv("VRISK_GNOME_KEYS");
    const std::string way = forced != nullptr ? forced : "";
    if (!way.empty() && way != "portal" && way != "mutter")
        throw host::Error("VRISK_GNOME_KEYS=" + way + " names no way to send keys; there are portal and mutter");

    const auto startPortal = [&](const PortalOffer& offer) {
        auto portal = std::make_unique<PortalRemoteDesktop>(*bus_, offer, RestoreTokenPath(kTokenFile),
                                                            ConsentWithinMs());
        PortalRemoteDesktop& session = *portal;
        desktop_ = std::move(portal);
        if (offer.version >= 2) {
            ConnectEis(session, noLibei, true);
        } else {
            noLibei = "the remote-desktop portal of version 1 offers no EIS";
        }
    };
    const auto startMutter = [&] {
        auto mutter = std::make_unique<MutterRemoteDesktop>(*bus_);
        MutterRemoteDesktop& session = *mutter;
        desktop_ = std::move(mutter);
        ConnectEis(session, noLibei, false);
    };

    if (way == "portal") {
        const auto offer = PortalRemoteDesktop::Offered(*bus_);
        if (!offer) throw host::Error("VRISK_GNOME_KEYS=portal: no remote-desktop portal on the session bus");
        startPortal(*offer);
        return;
    }
    if (way == "mutter") {
        startMutter();
        return;
    }
    std::string mutterRefused;
    if (MutterRemoteDesktop::Offered(*bus_)) {
        try {
            startMutter();
            return;
        } catch (const dbus::Error& e) {
            if (!Refused(e)) throw;
            desktop_.reset();
            mutterRefused = e.what();
        }
    } else {
        mutterRefused = "mutter's remote desktop (org.gnome.Mutter.RemoteDesktop) is not on the session bus";
    }
    std::optional<PortalOffer> offer;
    try {
        offer = PortalRemoteDesktop::Offered(*bus_);
    } catch (const host::Error&) {
        // A portal that does not answer is as good as none.
    }
    if (offer && offer->keyboard) {
        startPortal(*offer);
        return;
    }
    throw host::Error("no way to send keys on GNOME: " + mutterRefused + ", and no remote-desktop portal with a keyboard");
}

std::string GnomeSystem::Description() const {
    return "GNOME Shell, keys through " + keysDescription_ + ", windows from the extension " + shell_->Uuid();
}

void GnomeSystem::FinishWarmUp() {
    if (!warming_) return;
    warming_ = false;
    SleepUntilUnlessStopped(warmUntil_);
}

void GnomeSystem::CheckEvents() {
    if (auto error = bus_->TakeLaterError()) {
        if (error->desktopFailed) throw host::DesktopFailed(error->words);
        throw host::Error(error->words);
    }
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

// The window's own process, as the shell tells it: a dialog of the target
// counts because it is the target's program's, not because it is transient
// for the target, which any program may ask to be. A window whose process
// the shell does not know stands for a program of its own.
std::uint32_t GnomeSystem::GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) {
    const std::uint32_t id = IdOf(window);
    const ShellWindow* w = id == 0 ? nullptr : windows_.Find(id);
    if (w == nullptr && id != 0 && Refresh()) w = windows_.Find(id);
    if (processId != nullptr) *processId = w == nullptr ? 0 : w->pid != 0 ? w->pid : StandInProcessId(id);
    return w == nullptr ? 0 : id;
}

// The shell tells each window's program and process; the executable is read
// from the process. An extension older than this vrisk that the shell still
// runs (it loads the installed one only at the next login) tells no program.
bool GnomeSystem::CanTell(WindowFact fact) {
    if (fact != WindowFact::Program) return true;
    return !Refresh() || windows_.ProgramsTold();
}

std::vector<std::string> GnomeSystem::ProgramNamesOf(WindowId window) {
    const ShellWindow* w = windows_.Find(IdOf(window));
    return w == nullptr ? std::vector<std::string>() : w->program;
}

std::string GnomeSystem::ExecutableOf(WindowId window) { return ExecutableOfProcess(ProcessIdOf(window)); }

std::uint32_t GnomeSystem::ProcessIdOf(WindowId window) {
    const ShellWindow* w = windows_.Find(IdOf(window));
    return w == nullptr ? 0 : w->pid;
}

}  // namespace vrisk::host::gnome
