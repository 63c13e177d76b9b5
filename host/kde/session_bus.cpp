#include "host/kde/session_bus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>

#include "host/system.h"

namespace vrisk::host::kde {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kConnectWithinMs = 2000;
// sd-bus's own deadline for an answer lies past ours: ours is the one that
// tells the user.
constexpr std::uint64_t kSdBusSlackUs = 1000000;

std::uint32_t MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<std::uint32_t>(left);
}

std::string SystemWords(int negativeErrno) { return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno); }

// Where the session bus is, for messages.
std::string BusAddressForWords() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        return std::string("unix:path=") + runtime + "/bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return "";
}

// A call's answer, once it has come.
struct Pending {
    bool done = false;
    sd_bus_message* reply = nullptr;
};

int OnReply(sd_bus_message* message, void* pending, sd_bus_error*) {
    auto* p = static_cast<Pending*>(pending);
    p->done = true;
    p->reply = sd_bus_message_ref(message);
    return 1;
}

}  // namespace

BusError::BusError(const std::string& what, std::string name) : host::Error(what), name_(std::move(name)) {}

// --- replies ---

BusReply::BusReply(sd_bus_message* message) : message_(sd_bus_message_ref(message)) {}

BusReply::~BusReply() { sd_bus_message_unref(message_); }

BusReply::BusReply(BusReply&& other) noexcept : message_(other.message_) { other.message_ = nullptr; }

BusReply& BusReply::operator=(BusReply&& other) noexcept {
    if (this != &other) {
        sd_bus_message_unref(message_);
        message_ = other.message_;
        other.message_ = nullptr;
    }
    return *this;
}

std::int32_t BusReply::Int() const {
    std::int32_t value = 0;
    if (message_ == nullptr || sd_bus_message_rewind(message_, 1) < 0 ||
        sd_bus_message_read_basic(message_, 'i', &value) <= 0)
        throw host::Error("an answer on D-Bus held no integer where one was expected");
    return value;
}

std::uint32_t BusReply::Uint() const {
    std::uint32_t value = 0;
    if (message_ == nullptr || sd_bus_message_rewind(message_, 1) < 0 ||
        sd_bus_message_read_basic(message_, 'u', &value) <= 0)
        throw host::Error("an answer on D-Bus held no unsigned integer where one was expected");
    return value;
}

bool BusReply::Bool() const {
    int value = 0;
    if (message_ == nullptr || sd_bus_message_rewind(message_, 1) < 0 ||
        sd_bus_message_read_basic(message_, 'b', &value) <= 0)
        throw host::Error("an answer on D-Bus held no boolean where one was expected");
    return value != 0;
}

std::string BusReply::String() const {
    const char* value = nullptr;
    if (message_ == nullptr || sd_bus_message_rewind(message_, 1) < 0 ||
        sd_bus_message_read_basic(message_, 's', &value) <= 0 || value == nullptr)
        throw host::Error("an answer on D-Bus held no text where one was expected");
    return value;
}

// --- the connection ---

SessionBus::SessionBus() {
    const std::string where = BusAddressForWords();
    if (where.empty())
        throw host::Error("there is no D-Bus session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)");
    if (const int r = sd_bus_open_user(&bus_); r < 0) {
        bus_ = nullptr;
        throw host::Error("cannot connect to the D-Bus session bus " + where + ": " + SystemWords(r));
    }
    try {
        if (!WaitUntil([&] { return sd_bus_is_ready(bus_) > 0; }, kConnectWithinMs))
            throw host::Error(host::StopWanted() ? "stopped while connecting to the D-Bus session bus"
                                                 : "the D-Bus session bus " + where + " did not answer within " +
                                                       std::to_string(kConnectWithinMs) + " ms");
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus_, &unique) < 0 || unique == nullptr)
            throw host::Error("the D-Bus session bus gave vrisk no name");
        uniqueName_ = unique;
    } catch (...) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        throw;
    }
}

SessionBus::~SessionBus() {
    sd_bus_slot_unref(object_);
    // What is still buffered (the last unloads) goes out first.
    sd_bus_flush_close_unref(bus_);
}

void SessionBus::ProcessAll() {
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) throw host::Error("the connection to the D-Bus session bus failed: " + SystemWords(r));
        if (r == 0) return;
    }
}

void SessionBus::WaitFor(std::uint32_t timeoutMs) {
    const int r = sd_bus_wait(bus_, std::uint64_t{timeoutMs} * 1000u);
    if (r < 0 && r != -EINTR)
        throw host::Error("the connection to the D-Bus session bus failed: " + SystemWords(r));
}

void SessionBus::Drain() { ProcessAll(); }

bool SessionBus::WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs, bool stopAware) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        ProcessAll();
        if (done()) return true;
        if (stopAware && host::StopWanted()) return false;
        const std::uint32_t left = MsLeft(deadline);
        if (left == 0) return false;
        WaitFor(std::min(left, host::kStopCheckMs));
    }
}

BusReply SessionBus::Call(const BusObject& to, const char* member, std::initializer_list<std::string> arguments,
                          std::uint32_t limitMs, bool stopAware) {
    const std::string what = std::string(to.interface) + "." + member;
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, to.service, to.path, to.interface, member);
    for (const std::string& argument : arguments)
        if (r >= 0) r = sd_bus_message_append_basic(call, 's', argument.c_str());
    Pending pending;
    sd_bus_slot* slot = nullptr;
    if (r >= 0)
        r = sd_bus_call_async(bus_, &slot, call, OnReply, &pending, std::uint64_t{limitMs} * 1000u + kSdBusSlackUs);
    sd_bus_message_unref(call);
    if (r < 0) throw host::Error("cannot call " + what + " on D-Bus: " + SystemWords(r));
    bool answered = false;
    try {
        answered = WaitUntil([&] { return pending.done; }, limitMs, stopAware);
    } catch (...) {
        sd_bus_slot_unref(slot);
        sd_bus_message_unref(pending.reply);
        throw;
    }
    // A slot let go before its answer drops that answer when it comes.
    sd_bus_slot_unref(slot);
    if (!answered) {
        if (stopAware && host::StopWanted()) return BusReply();
        throw host::Error(std::string(to.service) + " did not answer " + what + " within " +
                          std::to_string(limitMs) + " ms");
    }
    BusReply reply(pending.reply);
    sd_bus_message* message = pending.reply;
    sd_bus_message_unref(pending.reply);
    if (sd_bus_message_is_method_error(message, nullptr) > 0) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        const std::string name = error != nullptr && error->name != nullptr ? error->name : "an unnamed error";
        const std::string words = error != nullptr && error->message != nullptr ? error->message : "";
        throw BusError(std::string(to.service) + " answered " + what + " with " + name +
                           (words.empty() ? "" : ": " + words),
                       name);
    }
    return reply;
}

// --- our object ---

struct ObjectCallback {
    static int On(sd_bus_message* message, void* self, sd_bus_error*) {
        return static_cast<SessionBus*>(self)->OnObjectMessage(message);
    }
};

void SessionBus::Export(const char* path, const char* interface, Handler handler) {
    if (object_ != nullptr) throw host::Error("vrisk exports one D-Bus object only");
    interface_ = interface;
    handler_ = std::move(handler);
    if (const int r = sd_bus_add_object(bus_, &object_, path, ObjectCallback::On, this); r < 0)
        throw host::Error(std::string("cannot offer the D-Bus object ") + path + ": " + SystemWords(r));
}

int SessionBus::OnObjectMessage(sd_bus_message* message) {
    if (sd_bus_message_is_method_call(message, interface_.c_str(), nullptr) <= 0) return 0;
    // No exception may cross back into sd-bus: a call we cannot take is
    // answered all the same, and forgotten.
    try {
        const char* sender = sd_bus_message_get_sender(message);
        const char* member = sd_bus_message_get_member(message);
        std::optional<std::vector<std::string>> arguments(std::in_place);
        for (;;) {
            char type = 0;
            const int r = sd_bus_message_peek_type(message, &type, nullptr);
            if (r <= 0) break;
            const char* value = nullptr;
            if (type != 's' || sd_bus_message_read_basic(message, 's', &value) <= 0 || value == nullptr) {
                arguments.reset();
                break;
            }
            arguments->push_back(value);
        }
        handler_(sender != nullptr ? sender : "", member != nullptr ? member : "", arguments);
    } catch (...) {
        // Out of memory, or the handler failed: the call is answered below.
    }
    sd_bus_reply_method_return(message, nullptr);
    return 1;
}

}  // namespace vrisk::host::kde
