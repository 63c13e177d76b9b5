#include "host/dbus/bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>

#include "host/system.h"

namespace vrisk::host::dbus {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kConnectWithinMs = 2000;
// Past this many calls without an answer, CallLater waits for some: the
// bus daemon would otherwise queue without end at the fastest typing.
constexpr std::uint32_t kMostUnanswered = 32;

std::string SystemWords(int negativeErrno) { return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno); }

Clock::time_point After(std::uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Where the session bus is, for messages.
std::string BusAddressForWords() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        return std::string("unix:path=") + runtime + "/bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return "";
}

bool IsUnique(const std::string& name) { return !name.empty() && name[0] == ':'; }

// The error an answer carries, as the exception that tells it.
Error ErrorOf(sd_bus_message* answer, const std::string& what) {
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    return Error(what, error != nullptr && error->name != nullptr ? error->name : "an unnamed error",
                 error != nullptr ? Text(error->message) : "");
}

}  // namespace

// sd-bus's callbacks: no exception may cross back into it.
struct Callbacks {
    static int OnMessage(sd_bus_message* m, void* bus, sd_bus_error*) { return static_cast<Bus*>(bus)->OnMessage(m); }
    static int OnObject(sd_bus_message* m, void* bus, sd_bus_error*) {
        return static_cast<Bus*>(bus)->OnObjectMessage(m);
    }
};

struct Bus::SignalMatch {
    std::function<void(sd_bus_message*)> handler;
    sd_bus_slot* slot = nullptr;
    bool installed = false;
    bool failed = false;
    ~SignalMatch() { sd_bus_slot_unref(slot); }
};

// --- the connection ---

Bus::Bus() {
    const std::string where = BusAddressForWords();
    if (where.empty())
        throw host::DesktopFailed(
            "there is no D-Bus session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)");
    if (const int r = sd_bus_open_user(&bus_); r < 0) {
        bus_ = nullptr;
        throw host::DesktopFailed("cannot connect to the D-Bus session bus " + where + ": " + SystemWords(r));
    }
    try {
        // Every answer passes here first: only those we await, from whom we
        // await them, are taken.
        if (const int r = sd_bus_add_filter(bus_, &filter_, Callbacks::OnMessage, this); r < 0)
            throw host::DesktopFailed("cannot read answers on the D-Bus session bus: " + SystemWords(r));
        const std::string what = "connecting to the D-Bus session bus";
        if (!WaitFor([&] { return sd_bus_is_ready(bus_) > 0; }, After(kConnectWithinMs), what, true))
            throw host::Error(host::StopWanted() ? "stopped while connecting to the D-Bus session bus"
                                                 : "the D-Bus session bus " + where + " did not answer within " +
                                                       std::to_string(kConnectWithinMs) + " ms");
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus_, &unique) < 0 || unique == nullptr)
            throw host::Error("the D-Bus session bus gave vrisk no name");
        uniqueName_ = unique;
    } catch (...) {
        sd_bus_slot_unref(filter_);
        sd_bus_close_unref(bus_);
        bus_ = nullptr;
        throw;
    }
}

Bus::~Bus() {
    // Nothing of ours is called from here on: the handlers' owners may
    // have gone already.
    sd_bus_slot_unref(object_);
    matches_.clear();
    for (auto& [cookie, awaited] : awaited_) sd_bus_message_unref(awaited.reply);
    awaited_.clear();
    // What is still buffered goes out first, within the deadline: a bus
    // that has stopped reading must not hold the end up.
    const Clock::time_point deadline = stalled_.count(kBusDaemon) == 0 ? After(kCloseWithinMs) : Clock::now();
    for (;;) {
        std::uint64_t queued = 0;
        if (sd_bus_get_n_queued_write(bus_, &queued) < 0 || queued == 0) break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        const auto slice = std::chrono::microseconds(std::chrono::milliseconds(host::kStopCheckMs)).count();
        if (sd_bus_wait(bus_, static_cast<std::uint64_t>(std::min(left, slice))) < 0) break;
    }
    sd_bus_slot_unref(filter_);
    sd_bus_close_unref(bus_);
}

// --- waiting ---

void Bus::ProcessAll(const std::string& what) {
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) throw host::DesktopFailed(what + ": the D-Bus connection was lost (" + SystemWords(r) + ")");
        if (r == 0) break;
    }
    ExpireLater();
}

bool Bus::WaitFor(const std::function<bool()>& done, Clock::time_point deadline, const std::string& what,
                  bool stopAware) {
    for (;;) {
        ProcessAll(what);
        if (done()) return true;
        if (stopAware && host::StopWanted()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        const auto slice = std::chrono::microseconds(std::chrono::milliseconds(host::kStopCheckMs)).count();
        const int r = sd_bus_wait(bus_, static_cast<std::uint64_t>(std::min(left, slice)));
        if (r < 0 && r != -EINTR)
            throw host::DesktopFailed(what + ": the D-Bus connection was lost (" + SystemWords(r) + ")");
    }
}

bool Bus::WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs, const std::string& what,
                    bool stopAware) {
    if (WaitFor(done, After(limitMs), what, stopAware)) return true;
    if (stopAware && host::StopWanted()) return false;
    throw host::DesktopFailed(what + ": no answer within " + std::to_string(limitMs) + " ms");
}

void Bus::Drain() { ProcessAll("reading the D-Bus session bus"); }

// --- answers ---

int Bus::OnMessage(sd_bus_message* m) noexcept {
    std::uint8_t type = 0;
    std::uint64_t cookie = 0;
    if (sd_bus_message_get_type(m, &type) < 0 ||
        (type != SD_BUS_MESSAGE_METHOD_RETURN && type != SD_BUS_MESSAGE_METHOD_ERROR) ||
        sd_bus_message_get_reply_cookie(m, &cookie) < 0)
        return 0;
    const auto found = awaited_.find(cookie);
    if (found == awaited_.end()) return 0;  // one we stopped waiting for
    Awaited& awaited = found->second;
    const std::string sender = Text(sd_bus_message_get_sender(m));
    const bool isError = type == SD_BUS_MESSAGE_METHOD_ERROR;
    // The bus daemon answers for a call it could not deliver; nobody else
    // answers for the connection the call went to.
    const bool fromDaemon = sender == kBusDaemon && isError;
    if (sender != awaited.from && !fromDaemon) return 1;
    if (fromDaemon && awaited.from != kBusDaemon)
        // Its owner may have gone: the next call asks the bus again, unless
        // the name is pinned to it; a name whose owner went is not started
        // again.
        std::erase_if(owners_, [&](const auto& entry) {
            if (entry.second != awaited.from || pinned_.contains(entry.first)) return false;
            try {
                left_.insert(entry.first);
            } catch (...) {
                // Out of memory: the next call may start the name anew.
            }
            return true;
        });
    if (awaited.later) {
        TakeLaterAnswer(awaited, m);
        awaited_.erase(found);
    } else if (awaited.reply == nullptr) {
        awaited.reply = sd_bus_message_ref(m);
    }
    return 1;
}

void Bus::KeepLaterError(const std::string& error, bool desktopFailed) noexcept {
    if (laterError_) return;
    try {
        laterError_ = LaterError{error, desktopFailed};
    } catch (...) {
        // Out of memory: the error is lost, not the program.
    }
}

void Bus::TakeLaterAnswer(Awaited& awaited, sd_bus_message* answer) noexcept {
    if (unansweredLater_ > 0) --unansweredLater_;
    if (laterError_ || sd_bus_message_is_method_error(answer, nullptr) <= 0) return;
    try {
        // The bus daemon's words for a peer that is not there any more.
        if (awaited.from != kBusDaemon && Text(sd_bus_message_get_sender(answer)) == kBusDaemon)
            for (const char* gone : {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NoReply"})
                if (sd_bus_message_is_method_error(answer, gone) > 0)
                    return KeepLaterError(awaited.what + ": " + awaited.from + " has left the D-Bus session bus", true);
        KeepLaterError(ErrorOf(answer, awaited.what).what(), false);
    } catch (...) {
    }
}

void Bus::ExpireLater() {
    if (unansweredLater_ == 0) return;
    const Clock::time_point now = Clock::now();
    for (auto it = awaited_.begin(); it != awaited_.end();) {
        if (it->second.later && now >= it->second.deadline) {
            if (unansweredLater_ > 0) --unansweredLater_;
            KeepLaterError(it->second.what + ": no answer within " + std::to_string(it->second.limitMs) + " ms", true);
            it = awaited_.erase(it);
        } else {
            ++it;
        }
    }
}

// --- calls ---

Message Bus::NewCall(const char* destination, const char* path, const char* interface, const char* member) {
    // The destination is set when the call goes: to the owner of the name.
    sd_bus_message* m = nullptr;
    const int r = sd_bus_message_new_method_call(bus_, &m, nullptr, path, interface, member);
    if (r < 0) throw host::Error(std::string("cannot make the D-Bus call ") + member + ": " + SystemWords(r));
    Message call(m);
    call.SetDestination(destination);
    return call;
}

std::optional<std::uint64_t> Bus::Send(Message& call, Clock::time_point deadline, const std::string& what,
                                       bool stopAware, Awaited awaited) {
    const auto to = Resolve(call.destination(), deadline, what, IfUnowned::Start, stopAware);
    if (!to) return std::nullopt;
    int r = sd_bus_message_set_destination(call.get(), to->c_str());
    std::uint64_t cookie = 0;
    if (r >= 0) r = sd_bus_send(bus_, call.get(), &cookie);
    if (r == -ECONNRESET || r == -EPIPE || r == -ENOTCONN)
        throw host::DesktopFailed(what + ": the D-Bus connection was lost (" + SystemWords(r) + ")");
    if (r < 0) throw host::Error(what + ": cannot send it (" + SystemWords(r) + ")");
    awaited.from = *to;
    awaited_[cookie] = std::move(awaited);
    return cookie;
}

std::optional<Message> Bus::Call(Message& call, std::uint32_t limitMs, const std::string& what, bool stopAware) {
    if (const auto stall = StallOf(call.destination()); stall != stalled_.end()) {
        // Sent, for when the desktop goes on (a key's release, an unload),
        // and not waited for.
        if (sd_bus_message_set_destination(call.get(), stall->first.c_str()) >= 0)
            sd_bus_send(bus_, call.get(), nullptr);
        throw host::DesktopFailed(what + ": not answered, as " + stall->second);
    }
    const Clock::time_point deadline = After(limitMs);
    const auto cookie = Send(call, deadline, what, stopAware, Awaited{});
    if (!cookie) return std::nullopt;
    // Forgotten however the wait ends: an answer that comes later is dropped.
    struct Forget {
        Bus& bus;
        std::uint64_t cookie;
        ~Forget() {
            if (const auto it = bus.awaited_.find(cookie); it != bus.awaited_.end()) {
                sd_bus_message_unref(it->second.reply);
                bus.awaited_.erase(it);
            }
        }
    } forget{*this, *cookie};
    Awaited& awaited = awaited_.at(*cookie);
    if (!WaitFor([&] { return awaited.reply != nullptr; }, deadline, what, stopAware)) {
        if (stopAware && host::StopWanted()) return std::nullopt;
        stalled_.emplace(awaited.from, what + " had no answer within " + std::to_string(limitMs) + " ms");
        throw host::DesktopFailed(what + ": no answer within " + std::to_string(limitMs) + " ms");
    }
    Message reply(sd_bus_message_ref(awaited.reply));
    if (sd_bus_message_is_method_error(reply.get(), nullptr) > 0) {
        // The bus daemon's words for a connection that is not there any more,
        // or went while the call waited: the program that owned the name.
        if (awaited.from != kBusDaemon && Text(sd_bus_message_get_sender(reply.get())) == kBusDaemon)
            for (const char* gone : {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NoReply"})
                if (sd_bus_message_is_method_error(reply.get(), gone) > 0)
                    throw host::DesktopFailed(what + ": " + call.destination() +
                                              " has left the D-Bus session bus (" + gone + ")");
        throw ErrorOf(reply.get(), what);
    }
    return reply;
}

std::optional<Message> Bus::Call(const Object& to, const char* member, std::initializer_list<std::string> arguments,
                                 std::uint32_t limitMs, bool stopAware) {
    Message call = NewCall(to.service, to.path, to.interface, member);
    for (const std::string& argument : arguments) call.AppendString(argument);
    return Call(call, limitMs, std::string(to.interface) + "." + member, stopAware);
}

void Bus::CallLater(Message& call, std::uint32_t limitMs, const std::string& what) {
    if (unansweredLater_ >= kMostUnanswered && !host::StopWanted())
        WaitUntil([&] { return unansweredLater_ < kMostUnanswered / 2; }, limitMs, what);
    Awaited awaited;
    awaited.later = true;
    awaited.what = what;
    awaited.limitMs = limitMs;
    awaited.deadline = After(limitMs);
    // Not cut short by a stop: keys let go on the way out must still go.
    Send(call, awaited.deadline, what, false, std::move(awaited));
    ++unansweredLater_;
}

bool Bus::AwaitLater(std::uint32_t limitMs, bool stopAware) {
    for (const auto& [cookie, awaited] : awaited_)
        if (awaited.later && stalled_.count(awaited.from) != 0) return false;
    try {
        return WaitFor([&] { return unansweredLater_ == 0; }, After(limitMs), "answers", stopAware);
    } catch (const host::Error&) {
        return false;
    }
}

std::optional<Bus::LaterError> Bus::TakeLaterError() {
    ExpireLater();
    std::optional<LaterError> error;
    error.swap(laterError_);
    return error;
}

std::map<std::string, std::string>::const_iterator Bus::StallOf(const std::string& destination) const {
    if (IsUnique(destination) || destination == kBusDaemon) return stalled_.find(destination);
    const auto owner = owners_.find(destination);
    return owner == owners_.end() ? stalled_.end() : stalled_.find(owner->second);
}

std::optional<std::string> Bus::OwnerOf(const std::string& name, std::uint32_t limitMs, IfUnowned ifUnowned,
                                        bool stopAware) {
    return Resolve(name, After(limitMs), "looking for " + name + " on the D-Bus session bus", ifUnowned, stopAware);
}

void Bus::Pin(const std::string& name, const std::string& unique) {
    owners_[name] = unique;
    pinned_.insert(name);
}

std::optional<std::string> Bus::Resolve(const std::string& name, Clock::time_point deadline, const std::string& what,
                                        IfUnowned ifUnowned, bool stopAware) {
    if (IsUnique(name) || name == kBusDaemon) return name;
    if (const auto known = owners_.find(name); known != owners_.end()) return known->second;
    const auto msLeft = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? std::uint32_t{0} : static_cast<std::uint32_t>(left);
    };
    const auto ask = [&]() -> std::optional<Message> {
        Message call = NewCall(kBusDaemon, "/org/freedesktop/DBus", kBusDaemon, "GetNameOwner");
        call.AppendString(name);
        return Call(call, msLeft(), what, stopAware);
    };
    std::optional<Message> owner;
    try {
        owner = ask();
    } catch (const Error& e) {
        // A name whose owner went is not started again behind the caller's back.
        if (e.name() == "org.freedesktop.DBus.Error.NameHasNoOwner" && left_.count(name) != 0)
            throw host::DesktopFailed(what + ": " + name + " has left the D-Bus session bus (" + e.name() + ")");
        if (ifUnowned == IfUnowned::Fail || e.name() != "org.freedesktop.DBus.Error.NameHasNoOwner") throw;
        // As a call to the name would start it; the bus answers once the
        // service owns it, or says why not (ServiceUnknown: nothing to start).
        Message start = NewCall(kBusDaemon, "/org/freedesktop/DBus", kBusDaemon, "StartServiceByName");
        if (sd_bus_message_append(start.get(), "su", name.c_str(), 0u) < 0)
            throw host::Error(what + ": cannot make the call");
        if (!Call(start, msLeft(), what, stopAware)) return std::nullopt;
        owner = ask();
    }
    if (!owner) return std::nullopt;
    const std::string unique = owner->String();
    owners_[name] = unique;
    return unique;
}

// --- signals ---

bool Bus::OnSignal(const std::string& sender, const char* path, const char* interface, const char* member,
                   std::function<void(sd_bus_message*)> handler, std::uint32_t limitMs) {
    const std::string what = std::string("listening for ") + interface + "." + member;
    const Clock::time_point deadline = After(limitMs);
    // The match names the sender's unique name: the bus daemon delivers
    // only its signals, and sd-bus compares senders by that name.
    const auto from = Resolve(sender, deadline, what, IfUnowned::Start, true);
    if (!from) return false;
    auto match = std::make_unique<SignalMatch>();
    match->handler = std::move(handler);
    const auto onSignal = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        try {
            static_cast<SignalMatch*>(data)->handler(m);
        } catch (...) {
            // Handlers do not throw; nothing may leave through sd-bus.
        }
        return 0;
    };
    const auto onInstalled = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        auto* s = static_cast<SignalMatch*>(data);
        s->installed = true;
        s->failed = sd_bus_message_is_method_error(m, nullptr) > 0;
        return 0;
    };
    const int r = sd_bus_match_signal_async(bus_, &match->slot, from->c_str(), path, interface, member, onSignal,
                                            onInstalled, match.get());
    if (r < 0) throw host::Error(what + ": " + SystemWords(r));
    SignalMatch& m = *match;
    matches_.push_back(std::move(match));
    if (!WaitFor([&] { return m.installed; }, deadline, what, true)) {
        if (host::StopWanted()) return false;
        throw host::DesktopFailed(what + ": no answer within " + std::to_string(limitMs) + " ms");
    }
    if (m.failed) throw host::Error(what + ": the bus refused the match");
    return true;
}

// --- our object ---

void Bus::Export(const char* path, const char* interface, Handler handler) {
    if (object_ != nullptr) throw host::Error("vrisk exports one D-Bus object only");
    interface_ = interface;
    handler_ = std::move(handler);
    if (const int r = sd_bus_add_object(bus_, &object_, path, Callbacks::OnObject, this); r < 0)
        throw host::Error(std::string("cannot offer the D-Bus object ") + path + ": " + SystemWords(r));
}

int Bus::OnObjectMessage(sd_bus_message* message) noexcept {
    if (sd_bus_message_is_method_call(message, interface_.c_str(), nullptr) <= 0) return 0;
    // A call we cannot take is answered all the same, and forgotten.
    try {
        std::optional<std::vector<std::string>> arguments(std::in_place);
        for (;;) {
            char type = 0;
            if (sd_bus_message_peek_type(message, &type, nullptr) <= 0) break;
            const char* value = nullptr;
            if (type != 's' || sd_bus_message_read_basic(message, 's', &value) <= 0 || value == nullptr) {
                arguments.reset();
                break;
            }
            arguments->push_back(value);
        }
        handler_(Text(sd_bus_message_get_sender(message)), Text(sd_bus_message_get_member(message)), arguments);
    } catch (...) {
        // Out of memory, or the handler failed: the call is answered below.
    }
    sd_bus_reply_method_return(message, nullptr);
    return 1;
}

// --- the bus daemon ---

bool NameHasOwner(Bus& bus, const std::string& name, std::uint32_t limitMs) {
    Message call = bus.NewCall(kBusDaemon, "/org/freedesktop/DBus", kBusDaemon, "NameHasOwner");
    call.AppendString(name);
    const auto reply = bus.Call(call, limitMs, "asking the bus whether " + name + " is there");
    return reply && reply->Bool();
}

std::optional<std::uint32_t> ConnectionProcess(Bus& bus, const std::string& name, std::uint32_t limitMs) {
    Message call = bus.NewCall(kBusDaemon, "/org/freedesktop/DBus", kBusDaemon, "GetConnectionUnixProcessID");
    call.AppendString(name);
    try {
        const auto reply = bus.Call(call, limitMs, "asking the bus which process " + name + " is");
        if (reply) return reply->Uint();
    } catch (const host::Error&) {
        // Gone meanwhile, or a bus that does not tell.
    }
    return std::nullopt;
}

}  // namespace vrisk::host::dbus
