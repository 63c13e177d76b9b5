#include "host/gnome/dbus_bus.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <systemd/sd-bus.h>

#include "host/system.h"

namespace vrisk::host::gnome {
namespace {

using Clock = std::chrono::steady_clock;

// Past this many calls without an answer, CallLater waits for some: the
// bus daemon would otherwise queue without end at the fastest typing.
constexpr std::uint32_t kMostUnanswered = 32;
// sd-bus's own limit on a call is ours and a little more: ours ends it.
constexpr std::uint64_t kSdBusSlackUs = 1'000'000;

std::string SystemWords(int negativeErrno) { return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno); }

struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// One awaited answer.
struct Pending {
    sd_bus_message* reply = nullptr;
    bool done = false;
};

int OnAnswer(sd_bus_message* m, void* pending, sd_bus_error*) {
    auto* p = static_cast<Pending*>(pending);
    p->reply = sd_bus_message_ref(m);
    p->done = true;
    return 0;
}

}  // namespace

DbusError::DbusError(const std::string& what, std::string name, const std::string& message)
    : host::Error(what + ": " + (message.empty() ? name : message) + " (" + name + ")"), name_(std::move(name)) {}

void Message::Unref::operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }

struct Bus::SignalMatch {
    std::function<void(sd_bus_message*)> handler;
    Slot slot;
    bool installed = false;
    bool failed = false;
};

Bus::Bus(sd_bus* bus) : bus_(bus) {}

std::unique_ptr<Bus> Bus::Session() {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0) throw host::Error("cannot connect to the D-Bus session bus: " + SystemWords(r));
    return std::unique_ptr<Bus>(new Bus(bus));
}

Bus::~Bus() {
    matches_.clear();
    // No flush: what had to arrive was awaited; a bus that has gone must
    // not hold us.
    sd_bus_close_unref(bus_);
}

std::string Bus::UniqueName() const {
    const char* name = nullptr;
    if (sd_bus_get_unique_name(bus_, &name) < 0 || name == nullptr) return {};
    return name;
}

Message Bus::NewCall(const char* destination, const char* path, const char* interface, const char* member) {
    sd_bus_message* m = nullptr;
    const int r = sd_bus_message_new_method_call(bus_, &m, destination, path, interface, member);
    if (r < 0) throw host::Error(std::string("cannot make the D-Bus call ") + member + ": " + SystemWords(r));
    return Message(m);
}

bool Bus::WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs, const std::string& what,
                    bool stopAware) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (done()) return true;
        if (stopAware && host::StopWanted()) return false;
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) throw host::Error(what + ": the D-Bus connection was lost (" + SystemWords(r) + ")");
        if (r > 0) continue;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) throw host::Error(what + ": no answer within " + std::to_string(limitMs) + " ms");
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        const auto slice = std::chrono::microseconds(std::chrono::milliseconds(kStopCheckMs)).count();
        const int w = sd_bus_wait(bus_, static_cast<std::uint64_t>(left < slice ? left : slice));
        if (w < 0 && w != -EINTR)
            throw host::Error(what + ": the D-Bus connection was lost (" + SystemWords(w) + ")");
    }
}

std::optional<Message> Bus::Call(Message& call, std::uint32_t limitMs, const std::string& what) {
    Pending pending;
    sd_bus_slot* raw = nullptr;
    const int r = sd_bus_call_async(bus_, &raw, call.get(), OnAnswer, &pending,
                                    std::uint64_t{limitMs} * 1000u + kSdBusSlackUs);
    if (r < 0) throw host::Error(what + ": cannot send it (" + SystemWords(r) + ")");
    // Dropping the slot forgets the call, should we stop waiting for it.
    const Slot slot(raw);
    if (!WaitUntil([&] { return pending.done; }, limitMs, what)) return std::nullopt;
    Message reply(pending.reply);
    if (sd_bus_message_is_method_error(reply.get(), nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply.get());
        throw DbusError(what, error != nullptr && error->name != nullptr ? error->name : "an unnamed error",
                        error != nullptr && error->message != nullptr ? error->message : "");
    }
    return reply;
}

namespace {

// A CallLater answer: one fewer unanswered, and the first error kept.
struct LaterAnswer {
    template <typename L>
    static int Handle(sd_bus_message* m, L& later) {
        if (later.unanswered > 0) --later.unanswered;
        if (later.error || !sd_bus_message_is_method_error(m, nullptr)) return 0;
        const sd_bus_error* error = sd_bus_message_get_error(m);
        try {
            later.error = later.what + ": " +
                               (error != nullptr && error->message != nullptr ? error->message : "an error") + " (" +
                               (error != nullptr && error->name != nullptr ? error->name : "unnamed") + ")";
        } catch (...) {
            // Out of memory: the error is lost, not the program.
        }
        return 0;
    }
};

}  // namespace

void Bus::CallLater(Message& call, std::uint32_t limitMs, const std::string& what) {
    Later& later = *later_;
    if (later.unanswered >= kMostUnanswered && !host::StopWanted())
        WaitUntil([&] { return later.unanswered < kMostUnanswered / 2; }, limitMs, what);
    if (later.what != what) later.what = what;
    const auto onAnswer = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        return LaterAnswer::Handle(m, *static_cast<Later*>(data));
    };
    // A floating slot: the bus keeps it until the answer has come.
    const int r = sd_bus_call_async(bus_, nullptr, call.get(), onAnswer, &later, std::uint64_t{limitMs} * 1000u);
    if (r < 0) throw host::Error(what + ": cannot send it (" + SystemWords(r) + ")");
    ++later.unanswered;
}

void Bus::Drain() {
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) throw host::Error("the D-Bus connection was lost (" + SystemWords(r) + ")");
        if (r == 0) return;
    }
}

bool Bus::AwaitLater(std::uint32_t limitMs, bool stopAware) {
    try {
        return WaitUntil([&] { return later_->unanswered == 0; }, limitMs, "answers", stopAware);
    } catch (const host::Error&) {
        return false;
    }
}

std::optional<std::string> Bus::TakeLaterError() {
    std::optional<std::string> error;
    error.swap(later_->error);
    return error;
}

bool Bus::OnSignal(const char* path, const char* interface, const char* member,
                   std::function<void(sd_bus_message*)> handler, std::uint32_t limitMs) {
    auto match = std::make_unique<SignalMatch>();
    match->handler = std::move(handler);
    sd_bus_slot* raw = nullptr;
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
        s->failed = sd_bus_message_is_method_error(m, nullptr) != 0;
        return 0;
    };
    const int r = sd_bus_match_signal_async(bus_, &raw, nullptr, path, interface, member, onSignal, onInstalled,
                                            match.get());
    const std::string what = std::string("listening for ") + interface + "." + member;
    if (r < 0) throw host::Error(what + ": " + SystemWords(r));
    match->slot.reset(raw);
    SignalMatch& m = *match;
    matches_.push_back(std::move(match));
    if (!WaitUntil([&] { return m.installed; }, limitMs, what)) return false;
    if (m.failed) throw host::Error(what + ": the bus refused the match");
    return true;
}

bool NameHasOwner(Bus& bus, const std::string& name, std::uint32_t limitMs) {
    Message call = bus.NewCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
    sd_bus_message_append(call.get(), "s", name.c_str());
    const auto reply = bus.Call(call, limitMs, "asking the bus whether " + name + " is there");
    if (!reply) return false;
    int has = 0;
    if (sd_bus_message_read(reply->get(), "b", &has) < 0) return false;
    return has != 0;
}

}  // namespace vrisk::host::gnome
