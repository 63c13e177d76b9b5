#include "host/gnome/portal_remote_desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include <systemd/sd-bus.h>

#include "host/dbus/bus.h"
#include "host/gnome/restore_token.h"
#include "host/posix/random_token.h"
#include "host/posix/standard_error.h"
#include "host/system.h"

namespace vrisk::host::gnome {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboardDevice = 1;
// Persist the consent until the user takes it back (version 2 on).
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kPersistSince = 2;
constexpr std::uint32_t kAskWithinMs = 5000;
constexpr std::uint32_t kEventWithinMs = 2000;
constexpr std::uint32_t kCloseWithinMs = 1000;
// With a kept token the portal answers at once (15 to 85 ms measured); one
// that keeps the user waiting longer than this is showing its dialog.
constexpr std::uint32_t kDialogLikelyAfterMs = 1500;

// A request's answer: the Response signal's code and the results we read.
struct Answer {
    bool came = false;
    std::uint32_t code = 2;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::uint32_t> numbers;
};

// Reads a{sv} results: strings and 32-bit numbers; the rest is skipped.
void ReadResults(sd_bus_message* m, Answer& answer) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr) return;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || contents == nullptr) return;
        const std::string type = contents;
        if (type == "s" || type == "o") {
            const char* text = nullptr;
            if (sd_bus_message_read(m, "v", type.c_str(), &text) < 0) return;
            answer.strings[key] = text != nullptr ? text : "";
        } else if (type == "u") {
            std::uint32_t n = 0;
            if (sd_bus_message_read(m, "v", "u", &n) < 0) return;
            answer.numbers[key] = n;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return;
        }
        if (sd_bus_message_exit_container(m) < 0) return;
    }
    sd_bus_message_exit_container(m);
}

std::string Refusal(const Answer& a, const std::string& what) {
    if (a.code == 1) return what + ": the user said no (or closed the portal's dialog)";
    return what + ": the portal refused it (response " + std::to_string(a.code) + ")";
}

// Adds one a{sv} entry whose value is a string or a number.
void AddString(sd_bus_message* m, const char* key, const std::string& value) {
    sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}
void AddNumber(sd_bus_message* m, const char* key, std::uint32_t value) {
    sd_bus_message_append(m, "{sv}", key, "u", value);
}

// One portal request: the call, then its Response signal on the request
// object, listened for before the call goes (the answer may come at once).
// `before` adds the call's arguments before its options, `options` its own
// options after the handle token.
// `waiting`, when given, is called once the answer has not come within
// `waitingAfterMs`: the user is being asked.
template <typename Before, typename Options>
Answer Ask(dbus::Bus& bus, const char* member, const std::string& what, std::uint32_t answerWithinMs, Before before,
           Options options, std::uint32_t waitingAfterMs = 0, const std::function<void()>& waiting = {}) {
    const std::string token = PortalToken("request");
    const std::string path = PortalRequestPath(bus.UniqueName(), token);
    auto answer = std::make_shared<Answer>();
    // Only the portal's own Response counts: anyone on the bus may send one.
    if (!bus.OnSignal(kPortal, path.c_str(), "org.freedesktop.portal.Request", "Response",
                      [answer](sd_bus_message* m) {
                          std::uint32_t code = 2;
                          if (sd_bus_message_read(m, "u", &code) < 0) return;
                          answer->code = code;
                          ReadResults(m, *answer);
                          answer->came = true;
                      },
                      kAskWithinMs))
        throw host::Error(what + ": stopped");
    dbus::Message call = bus.NewCall(kPortal, kPortalPath, kInterface, member);
    before(call.get());
    sd_bus_message_open_container(call.get(), 'a', "{sv}");
    AddString(call.get(), "handle_token", token);
    options(call.get());
    if (sd_bus_message_close_container(call.get()) < 0) throw host::Error(what + ": cannot make the call");
    const auto reply = bus.Call(call, kAskWithinMs, what);
    if (!reply) throw host::Error(what + ": stopped");
    // The answer comes on the request object; a portal older than the
    // predictable paths would name another, which vrisk does not follow.
    const char* handle = nullptr;
    if (sd_bus_message_read(reply->get(), "o", &handle) < 0 || handle == nullptr || path != handle)
        throw host::Error(what + ": the portal answers on " + (handle ? handle : "no object") + ", not on " + path +
                          " (xdg-desktop-portal 0.9 or later is needed)");
    std::uint32_t left = answerWithinMs;
    if (waiting && waitingAfterMs < answerWithinMs) {
        const auto noticeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitingAfterMs);
        if (!bus.WaitUntil([&] { return answer->came || std::chrono::steady_clock::now() >= noticeAt; },
                           answerWithinMs, what))
            throw host::Error(what + ": stopped");
        if (!answer->came) {
            waiting();
            left = answerWithinMs - waitingAfterMs;
        }
    }
    if (!bus.WaitUntil([&] { return answer->came; }, left, what)) throw host::Error(what + ": stopped");
    return *answer;
}

// A property of the portal's RemoteDesktop interface, a 32-bit number.
std::optional<std::uint32_t> Property(dbus::Bus& bus, const char* name) {
    dbus::Message get = bus.NewCall(kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
    sd_bus_message_append(get.get(), "ss", kInterface, name);
    try {
        const auto reply = bus.Call(get, kAskWithinMs, std::string("asking the portal for ") + name);
        std::uint32_t value = 0;
        if (!reply || sd_bus_message_read(reply->get(), "v", "u", &value) < 0) return std::nullopt;
        return value;
    } catch (const dbus::Error&) {
        // No portal, or one without a remote-desktop back end.
        return std::nullopt;
    }
}

}  // namespace

std::optional<PortalOffer> PortalRemoteDesktop::Offered(dbus::Bus& bus) {
    const auto version = Property(bus, "version");
    if (!version || *version == 0) return std::nullopt;
    PortalOffer offer;
    offer.version = *version;
    const auto types = Property(bus, "AvailableDeviceTypes");
    offer.keyboard = types && (*types & kKeyboardDevice) != 0;
    return offer;
}

PortalRemoteDesktop::PortalRemoteDesktop(dbus::Bus& bus, const PortalOffer& offer, const std::string& tokenPath,
                                         std::uint32_t consentWithinMs)
    : bus_(bus), offer_(offer) {
    if (!offer.keyboard) throw host::Error("the remote-desktop portal offers no keyboard");
    const std::string sessionToken = PortalToken("session");
    const Answer created = Ask(
        bus_, "CreateSession", "making a remote-desktop session of the portal's", kAskWithinMs, [](sd_bus_message*) {},
        [&](sd_bus_message* m) { AddString(m, "session_handle_token", sessionToken); });
    if (created.code != 0) throw host::Error(Refusal(created, "making a remote-desktop session of the portal's"));
    const auto handle = created.strings.find("session_handle");
    if (handle == created.strings.end() || handle->second.empty())
        throw host::Error("the remote-desktop portal made a session but named none");
    session_ = handle->second;
    try {
        const bool persists = offer_.version >= kPersistSince;
        const std::optional<std::string> kept = persists ? ReadRestoreToken(tokenPath) : std::nullopt;
        const Answer selected = Ask(
            bus_, "SelectDevices", "asking the portal for a keyboard", kAskWithinMs,
            [&](sd_bus_message* m) { sd_bus_message_append(m, "o", session_.c_str()); },
            [&](sd_bus_message* m) {
                AddNumber(m, "types", kKeyboardDevice);
                if (persists) AddNumber(m, "persist_mode", kPersistUntilRevoked);
                if (kept) AddString(m, "restore_token", *kept);
            });
        if (selected.code != 0) throw host::Error(Refusal(selected, "asking the portal for a keyboard"));
        usedToken_ = kept.has_value();
        // Whoever runs vrisk learns at once that a dialog waits for them,
        // what to answer and for how long; with a token, only should the
        // portal ask all the same.
        const std::uint32_t seconds = (consentWithinMs + 999) / 1000;
        const auto notice = [&] {
            WriteLineToStandardError(
                "vrisk: the desktop asks in a dialog (\"Remote Desktop\") whether vrisk may type: allow remote "
                "interaction and press Share; " +
                std::string(persists ? "the answer is remembered, and later runs do not ask"
                                     : "this desktop's portal asks on every run") +
                ". Waiting at most " + std::to_string(seconds) + " s.");
        };
        Answer started = Ask(
            bus_, "Start", "the desktop's dialog asking whether vrisk may type (allow remote interaction, then Share)",
            consentWithinMs,
            [&](sd_bus_message* m) { sd_bus_message_append(m, "os", session_.c_str(), ""); },
            [](sd_bus_message*) {}, kept ? kDialogLikelyAfterMs : 0, notice);
        if (started.code != 0) {
            // A token that led to no session is no use again.
            if (kept) ForgetRestoreToken(tokenPath);
            throw host::Error(Refusal(started, "the desktop's dialog asking whether vrisk may type"));
        }
        const auto devices = started.numbers.find("devices");
        if (devices == started.numbers.end() || (devices->second & kKeyboardDevice) == 0)
            throw host::Error("the remote-desktop portal started a session without the keyboard");
        if (const auto token = started.strings.find("restore_token"); token != started.strings.end()) {
            StoreRestoreToken(tokenPath, token->second);
            keptToken_ = true;
        }
    } catch (...) {
        Close();
        throw;
    }
}

PortalRemoteDesktop::~PortalRemoteDesktop() { Close(); }

void PortalRemoteDesktop::Close() noexcept {
    if (session_.empty()) return;
    try {
        dbus::Message close = bus_.NewCall(kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close");
        bus_.CallLater(close, kCloseWithinMs, "closing the portal's remote-desktop session");
        bus_.AwaitLater(kCloseWithinMs, false);
    } catch (...) {
        // The portal has gone: the session with it.
    }
    session_.clear();
}

std::string PortalRemoteDesktop::Description() const {
    return "the remote-desktop portal (version " + std::to_string(offer_.version) + "), session " + session_ +
           (usedToken_ ? ", consent remembered" : ", consent asked") +
           (offer_.version >= kPersistSince ? (keptToken_ ? ", token kept" : ", no token given")
                                            : ", which cannot remember it");
}

int PortalRemoteDesktop::ConnectToEis() {
    if (offer_.version < kPersistSince) throw host::Error("the remote-desktop portal of version 1 offers no EIS");
    dbus::Message call = bus_.NewCall(kPortal, kPortalPath, kInterface, "ConnectToEIS");
    if (sd_bus_message_append(call.get(), "oa{sv}", session_.c_str(), 0) < 0)
        throw host::Error("cannot make the D-Bus call ConnectToEIS");
    const auto reply = bus_.Call(call, kAskWithinMs, "connecting to the remote-desktop portal's EIS");
    if (!reply) throw host::Error("stopped while connecting to the remote-desktop portal's EIS");
    int fd = -1;
    if (sd_bus_message_read(reply->get(), "h", &fd) < 0 || fd < 0)
        throw host::Error("the remote-desktop portal's ConnectToEIS gave no connection");
    // The message owns its fd: ours is a copy.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) throw host::Error("cannot keep the EIS connection the portal gave");
    return own;
}

void PortalRemoteDesktop::Notify(const char* member, std::uint32_t code, bool down) {
    dbus::Message call = bus_.NewCall(kPortal, kPortalPath, kInterface, member);
    if (sd_bus_message_append(call.get(), "oa{sv}iu", session_.c_str(), 0, static_cast<std::int32_t>(code),
                              static_cast<std::uint32_t>(down ? 1 : 0)) < 0)
        throw host::Error(std::string("cannot make the D-Bus call ") + member);
    // The portal handles every call on a thread of its own, so two events in
    // flight can reach the desktop in either order: each one goes out only
    // once the one before it has been answered. A press that a stop cuts
    // short is not sent, as no key goes down after a stop; a release waits
    // (bounded) even then, for it must never overtake the press it lets go.
    if (!bus_.AwaitLater(kEventWithinMs, down) && down && host::StopWanted()) return;
    bus_.CallLater(call, kEventWithinMs, std::string("the remote-desktop portal, ") + member);
}

void PortalRemoteDesktop::Keycode(std::uint32_t evdev, bool down) { Notify("NotifyKeyboardKeycode", evdev, down); }

void PortalRemoteDesktop::Keysym(std::uint32_t keysym, bool down) { Notify("NotifyKeyboardKeysym", keysym, down); }

std::string PortalToken(const char* what) { return std::string("vrisk_") + what + "_" + RandomHex(); }

std::string PortalRequestPath(const std::string& uniqueName, const std::string& token) {
    std::string sender = uniqueName;
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace vrisk::host::gnome
