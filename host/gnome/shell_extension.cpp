#include "host/gnome/shell_extension.h"

#include <limits.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <charconv>
#include <cstring>

#include "host/dbus/bus.h"

namespace vrisk::host::gnome {
namespace {

constexpr const char* kName = "invalid.vrisk.Windows";
constexpr const char* kPath = "/invalid/vrisk/Windows";
constexpr const char* kInterface = "invalid.vrisk.Windows";
constexpr const char* kShell = "org.gnome.Shell";
// mutter is GNOME Shell's compositor, in its process and on its connection.
constexpr const char* kMutterRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
// The version of the extension's interface this vrisk speaks (3: it
// answers vrisk only).
constexpr std::uint32_t kVersion = 3;
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// The shell answers at once unless it is busy painting; a hung shell is a
// hung desktop.
constexpr std::uint32_t kAnswerWithinMs = 2000;
// How long the extension waits for the input method before it answers Settle.
constexpr std::uint32_t kSettleWithinMs = 1000;
// On the way out, the longest its answer may come after that.
constexpr std::uint32_t kSettleSlackMs = 200;
constexpr const char* kSettleWhat = "waiting for GNOME Shell's input method to pass the keys on";

// org.gnome.Shell.Extensions' states (ExtensionState in the shell).
constexpr double kEnabled = 1;
constexpr double kDisabled = 2;
constexpr double kError = 3;
constexpr double kOutOfDate = 4;
constexpr double kInitialized = 6;

// The unique name of `name`'s owner; nullopt when nobody owns it.
std::optional<std::string> OwnerIfAny(dbus::Bus& bus, const char* name) {
    try {
        const auto owner = bus.OwnerOf(name, kAnswerWithinMs);
        if (!owner) throw host::Error(std::string("stopped while looking for ") + name + " on the D-Bus session bus");
        return owner;
    } catch (const dbus::Error& e) {
        if (e.name() != "org.freedesktop.DBus.Error.NameHasNoOwner") throw;
        return std::nullopt;
    }
}

// Who a connection is, for the user: its process and program.
BusPeer PeerOf(dbus::Bus& bus, const std::string& unique) {
    BusPeer peer{unique, dbus::ConnectionProcess(bus, unique, kAnswerWithinMs), ""};
    if (peer.pid) {
        char path[PATH_MAX];
        const std::string link = "/proc/" + std::to_string(*peer.pid) + "/exe";
        const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        if (n > 0) peer.program.assign(path, static_cast<std::size_t>(n));
    }
    return peer;
}

// GNOME Shell's major version (48 for "48.7"); 0 when it does not say.
int ShellMajor(dbus::Bus& bus) {
    dbus::Message get = bus.NewCall(kShell, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get");
    sd_bus_message_append(get.get(), "ss", "org.gnome.Shell", "ShellVersion");
    try {
        const auto reply = bus.Call(get, kAnswerWithinMs, "asking GNOME Shell for its version");
        const char* text = nullptr;
        if (!reply || sd_bus_message_read(reply->get(), "v", "s", &text) < 0 || text == nullptr) return 0;
        int major = 0;
        std::from_chars(text, text + std::strlen(text), major);
        return major;
    } catch (const host::Error&) {
        return 0;
    }
}

// The extension's state and error as GNOME Shell tells them.
void ReadExtensionInfo(dbus::Bus& bus, const char* uuid, std::optional<double>& state, std::string& error) {
    dbus::Message call = bus.NewCall(kShell, "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo");
    sd_bus_message_append(call.get(), "s", uuid);
    try {
        const auto reply = bus.Call(call, kAnswerWithinMs, "asking GNOME Shell about the extension");
        if (!reply) return;
        sd_bus_message* m = reply->get();
        if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr) return;
            const char* contents = nullptr;
            if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || contents == nullptr) return;
            if (std::string(key) == "state" && std::string(contents) == "d") {
                double d = 0;
                if (sd_bus_message_read(m, "v", "d", &d) < 0) return;
                state = d;
            } else if (std::string(key) == "error" && std::string(contents) == "s") {
                const char* text = nullptr;
                if (sd_bus_message_read(m, "v", "s", &text) < 0) return;
                error = text != nullptr ? text : "";
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return;
            }
            if (sd_bus_message_exit_container(m) < 0) return;
        }
    } catch (const host::Error&) {
        // An older shell, or none that answers: nothing more to tell.
    }
}

}  // namespace

const ExtensionForm& ExtensionFormFor(int shellMajor) {
    if (shellMajor != 0 && shellMajor <= kScriptExtension.lastShell) return kScriptExtension;
    return kModuleExtension;
}

std::string ExtensionMissingMessage(const ExtensionForm& form, bool shellThere, std::optional<double> state,
                                    const std::string& error) {
    const std::string uuid = form.uuid;
    const std::string enable = "gnome-extensions enable " + uuid;
    const std::string ext = "vrisk's GNOME Shell extension " + uuid;
    if (!shellThere)
        return "GNOME Shell is not on this session bus (no org.gnome.Shell): vrisk types into GNOME windows only "
               "with GNOME Shell and " + ext;
    if (!state)
        return ext + " is not installed: install the vrisk package (it puts the extension in "
               "/usr/share/gnome-shell/extensions/" + uuid + "), log out and in again, then run `" +
               enable + "`";
    if (*state == kDisabled || *state == kInitialized)
        return ext + " is not enabled: enable it with `" + enable + "` and run vrisk again";
    if (*state == kError)
        return ext + " failed to start" + (error.empty() ? "" : " (" + error + ")") +
               ": see `journalctl --user -b | grep -i gnome-shell`, then `" + enable + "` again";
    if (*state == kOutOfDate) {
        const std::string first = std::to_string(form.firstShell);
        const std::string last = std::to_string(form.lastShell);
        return ext + " does not support this version of GNOME Shell; it is written for GNOME Shell " + first +
               (form.lastShell == form.firstShell + 1 ? " and " : " to ") + last;
    }
    if (*state == kEnabled)
        return ext + " is enabled but does not answer on D-Bus (invalid.vrisk.Windows): log out and in again, "
               "or run `gnome-extensions disable " + uuid + "` and `" + enable + "`";
    return ext + " is not running (state " + std::to_string(static_cast<int>(*state)) + "): enable it with `" +
           enable + "`";
}

std::string NameHeldMessage(const ExtensionForm& form, const BusPeer& holder, std::optional<double> state) {
    std::string who = "D-Bus connection " + holder.name;
    if (holder.pid) {
        who = "process " + std::to_string(*holder.pid) + (holder.program.empty() ? "" : ", " + holder.program) +
              ", D-Bus connection " + holder.name;
    }
    const std::string enable = std::string("gnome-extensions enable ") + form.uuid;
    return std::string("the D-Bus name ") + kName + ", where vrisk's GNOME Shell extension " + form.uuid +
           " answers, is held by another program (" + who + "), not by GNOME Shell: vrisk does not take its "
           "answers. End that program; " +
           (state && *state == kEnabled ? "the extension, which is enabled, then takes the name"
                                        : "then enable the extension with `" + enable + "`") +
           ", and run vrisk again";
}

ShellExtension::ShellExtension(dbus::Bus& bus) : bus_(bus) {
    // Whoever answers on the extension's name must be GNOME Shell's own
    // connection: any program can take a name first (the extension off, or
    // slow at log-in) and would then answer for the shell.
    const std::optional<std::string> shell = OwnerIfAny(bus_, kShell);
    const std::optional<std::string> holder = OwnerIfAny(bus_, kName);
    form_ = &ExtensionFormFor(shell ? ShellMajor(bus_) : 0);
    if (!holder || !shell || *holder != *shell) {
        std::optional<double> state;
        std::string error;
        if (shell) ReadExtensionInfo(bus_, form_->uuid, state, error);
        if (holder && shell) throw host::Error(NameHeldMessage(*form_, PeerOf(bus_, *holder), state));
        throw host::Error(ExtensionMissingMessage(*form_, shell.has_value(), state, error));
    }
    // From here on these go to the shell's connection whoever holds the
    // names later, and nobody else's answers count.
    for (const char* name : {kShell, kName, kMutterRemoteDesktop}) bus_.Pin(name, *shell);

    dbus::Message get = bus_.NewCall(kName, kPath, "org.freedesktop.DBus.Properties", "Get");
    sd_bus_message_append(get.get(), "ss", kInterface, "Version");
    const auto reply = bus_.Call(get, kAnswerWithinMs, std::string("asking ") + form_->uuid + " for its version");
    if (!reply) throw host::Error("stopped while asking the GNOME Shell extension for its version");
    std::uint32_t version = 0;
    if (sd_bus_message_read(reply->get(), "v", "u", &version) < 0 || version != kVersion)
        throw host::Error(std::string("vrisk's GNOME Shell extension ") + form_->uuid + " is version " +
                          std::to_string(version) + "; this vrisk needs version " + std::to_string(kVersion) +
                          ": install the extension that came with this vrisk, then log out and in again");
    // The extension answers only the programs it knows for vrisk; its
    // refusal says which this one is, and how to allow it.
    try {
        dbus::Message focus = bus_.NewCall(kName, kPath, kInterface, "Focus");
        bus_.Call(focus, kAnswerWithinMs, std::string("vrisk's GNOME Shell extension ") + form_->uuid +
                                              " refused this program");
    } catch (const dbus::Error& e) {
        if (e.name() != kAccessDenied) throw;
        throw host::Error(e.what());
    }
}

std::optional<std::vector<ShellWindow>> ShellExtension::List() {
    dbus::Message call = bus_.NewCall(kName, kPath, kInterface, "List");
    const auto reply = bus_.Call(call, kAnswerWithinMs, "asking GNOME Shell for its windows");
    if (!reply) return std::nullopt;
    const char* text = nullptr;
    if (sd_bus_message_read(reply->get(), "s", &text) < 0 || text == nullptr)
        throw host::Error("GNOME Shell's list of windows came in no form vrisk reads");
    auto windows = ParseWindowList(text);
    if (!windows) throw host::Error("GNOME Shell's list of windows came in no form vrisk reads");
    return windows;
}

std::optional<ShellExtension::Focused> ShellExtension::Focus() {
    dbus::Message call = bus_.NewCall(kName, kPath, kInterface, "Focus");
    const auto reply = bus_.Call(call, kAnswerWithinMs, "asking GNOME Shell which window has the focus");
    if (!reply) return std::nullopt;
    Focused f;
    if (sd_bus_message_read(reply->get(), "uuu", &f.id, &f.pid, &f.transientFor) < 0)
        throw host::Error("GNOME Shell told the focus in no form vrisk reads");
    return f;
}

bool ShellExtension::Activate(std::uint32_t id) {
    dbus::Message call = bus_.NewCall(kName, kPath, kInterface, "Activate");
    sd_bus_message_append(call.get(), "u", id);
    const auto reply = bus_.Call(call, kAnswerWithinMs, "asking GNOME Shell to activate a window");
    int found = 0;
    return reply && sd_bus_message_read(reply->get(), "b", &found) >= 0 && found != 0;
}

bool ShellExtension::Restore(std::uint32_t id) {
    dbus::Message call = bus_.NewCall(kName, kPath, kInterface, "Restore");
    sd_bus_message_append(call.get(), "u", id);
    const auto reply = bus_.Call(call, kAnswerWithinMs, "asking GNOME Shell to restore a window");
    int found = 0;
    return reply && sd_bus_message_read(reply->get(), "b", &found) >= 0 && found != 0;
}

ShellExtension::Keyboard ShellExtension::KeyboardNow() {
    dbus::Message call = bus_.NewCall(kName, kPath, kInterface, "Keyboard");
    const auto reply = bus_.Call(call, kAnswerWithinMs, "asking GNOME Shell for the keyboard layout");
    if (!reply) throw host::Error("stopped while asking GNOME Shell for the keyboard layout");
    const char* layout = nullptr;
    const char* variant = nullptr;
    const char* options = nullptr;
    Keyboard k;
    if (sd_bus_message_read(reply->get(), "sssu", &layout, &variant, &options, &k.repeatDelayMs) < 0)
        throw host::Error("GNOME Shell told the keyboard layout in no form vrisk reads");
    k.names = LayoutNames{layout ? layout : "us", variant ? variant : "", options ? options : ""};
    if (k.names.layout.empty()) k.names.layout = "us";
    return k;
}

void ShellExtension::Settle() {
    dbus::Message call = bus_.NewCall(kName, kPath, kInterface, "Settle");
    const auto reply = bus_.Call(call, kAnswerWithinMs + kSettleWithinMs, kSettleWhat);
    if (!reply) return;  // stopped: the keys still to go are releases, which go at once
    int settled = 0;
    if (sd_bus_message_read(reply->get(), "b", &settled) < 0)
        throw host::Error("GNOME Shell told whether its input method passed the keys on in no form vrisk reads");
    if (settled == 0)
        throw host::Error("GNOME Shell's input method (IBus) did not pass the keys on within " +
                          std::to_string(kSettleWithinMs / 1000) + " s");
}

void ShellExtension::SettleBeforeEnd() noexcept {
    try {
        dbus::Message call = bus_.NewCall(kName, kPath, kInterface, "Settle");
        bus_.Call(call, kSettleWithinMs + kSettleSlackMs, kSettleWhat, false);
    } catch (...) {
        // The shell has gone, or holds the keys for good: nothing to wait for.
    }
}

}  // namespace vrisk::host::gnome
