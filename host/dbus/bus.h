#pragma once
// Our own connection to the D-Bus session bus (sd-bus), for every back end
// that speaks D-Bus. Every wait is bounded and, unless asked otherwise,
// gives up when the program is being stopped (host::StopWanted, looked at
// every host::kStopCheckMs). A call goes to the connection that owns its
// destination, and only that connection's answer counts: the well-known
// name is resolved to its owner's unique name first, once, and an answer
// from anyone else is ignored. Signals are listened for from one sender
// alike. Closing never waits without a deadline.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/dbus/message.h"

struct sd_bus;
struct sd_bus_slot;

namespace vrisk::host::dbus {

// Whom a call goes to.
struct Object {
    const char* service;
    const char* path;
    const char* interface;
};

inline constexpr const char* kBusDaemon = "org.freedesktop.DBus";

// What OwnerOf does when nobody owns the name.
enum class IfUnowned { Fail, Start };

class Bus {
public:
    // A method call of our object: who sent it, its member name, and its
    // arguments when every one is a text (nullopt when any is not).
    using Handler = std::function<void(const std::string& sender, const std::string& member,
                                       const std::optional<std::vector<std::string>>& arguments)>;

    // The longest the close waits for what is still to be sent.
    static constexpr std::uint32_t kCloseWithinMs = 500;

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user
    // bus in XDG_RUNTIME_DIR) and waits until the bus has named us; throws
    // host::Error saying why it cannot.
    Bus();
    // Sends what is still buffered (the last releases, the last unloads),
    // at most kCloseWithinMs, whether or not a stop came; then closes.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The name the bus gave us (":1.42").
    const std::string& UniqueName() const { return uniqueName_; }

    // The unique name of the connection that owns `name` (a unique name is
    // its own owner), asked of the bus once and kept: calls to `name` go
    // there from now on. With IfUnowned::Start a name nobody owns is
    // started by the bus, as a call to it would start it. Nullopt when
    // stopped first (with `stopAware`); throws dbus::Error when nobody owns
    // it (and it cannot be started), host::Error when out of time.
    std::optional<std::string> OwnerOf(const std::string& name, std::uint32_t limitMs,
                                       IfUnowned ifUnowned = IfUnowned::Fail, bool stopAware = true);

    // From now on calls to `name` go to the connection `unique` and only
    // its answers and signals count, whoever holds the name then: it is
    // never asked of the bus again, not even once `unique` has gone. For a
    // name that must be one program's: a program that takes it later (the
    // owner gone, or queued behind another) is never asked.
    void Pin(const std::string& name, const std::string& unique);

    // A new method call, to fill with sd_bus_message_append.
    Message NewCall(const char* destination, const char* path, const char* interface, const char* member);

    // Sends the call to its destination's owner and waits for that owner's
    // answer, at most `limitMs`: the answer, or nullopt when the program is
    // being stopped first (with `stopAware`). Throws dbus::Error for an
    // error answer and host::Error for none in time or a lost connection;
    // `what` names the call in those messages. A call left unanswered
    // counts as its peer's stall: later calls to that peer are sent and
    // not waited for (host::Error at once), nor are their answers (nor the
    // close, when the peer is the bus daemon), so that a run ends within
    // one call's limit of the stall.
    std::optional<Message> Call(Message& call, std::uint32_t limitMs, const std::string& what,
                                bool stopAware = true);
    // The same for a call whose arguments are all texts, named
    // "interface.member" in messages.
    std::optional<Message> Call(const Object& to, const char* member, std::initializer_list<std::string> arguments,
                                std::uint32_t limitMs, bool stopAware = true);

    // Sends the call and goes on; its answer is looked at as it comes. The
    // first error answer (or none within `limitMs`) is kept for
    // TakeLaterError. No more than a few dozen are left unanswered: past
    // that this waits for answers first, bounded and stop-aware as Call;
    // once the program is being stopped it sends without waiting (keys are
    // let go then, and must reach the desktop).
    void CallLater(Message& call, std::uint32_t limitMs, const std::string& what);
    // Waits until every call sent with CallLater has its answer, at most
    // `limitMs`; false when out of time, or (with `stopAware`) stopped. Not
    // stop-aware, it is what lets go of keys and ends a session on the way
    // out, and still bounded.
    bool AwaitLater(std::uint32_t limitMs, bool stopAware = true);
    // The first error a CallLater answer brought since the last call, if any;
    // `desktopFailed` when the peer went or did not answer in time.
    struct LaterError {
        std::string words;
        bool desktopFailed = false;
    };
    std::optional<LaterError> TakeLaterError();

    // Handles every message that has come, without waiting.
    void Drain();
    // Handles messages as they come until `done` holds, at most `limitMs`:
    // false when the program is being stopped first (with `stopAware`);
    // throws host::Error naming `what` when out of time or the connection
    // is lost.
    bool WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs, const std::string& what,
                   bool stopAware = true);

    // Calls `handler` with each signal of this interface and member that
    // `sender`'s owner (resolved as a call's destination, and started if
    // need be) sends from `path` (any path when null), as it comes, until
    // the bus goes; the same signal from anyone else never reaches it. The
    // handler must not throw. Waits (bounded, stop-aware) until the bus has
    // taken the match; false when stopped first.
    bool OnSignal(const std::string& sender, const char* path, const char* interface, const char* member,
                  std::function<void(sd_bus_message*)> handler, std::uint32_t limitMs);

    // Method calls of `interface` on `path` go to `handler`, and are answered
    // with an empty reply once it has returned; the others with an error.
    // One object per connection. Anyone on the bus can call it: the handler
    // tells callers apart by `sender`.
    void Export(const char* path, const char* interface, Handler handler);

private:
    using Clock = std::chrono::steady_clock;
    // A call whose answer is awaited.
    struct Awaited {
        std::string from;  // the unique name whose answer counts
        bool later = false;
        sd_bus_message* reply = nullptr;  // Call's answer, once it came (a reference of ours)
        // CallLater's: past the deadline it counts as answered, with an error.
        std::string what;
        std::uint32_t limitMs = 0;
        Clock::time_point deadline{};
    };
    struct SignalMatch;

    // sd-bus's callbacks (sd-bus's error type cannot be named here).
    friend struct Callbacks;
    int OnMessage(sd_bus_message* message) noexcept;
    int OnObjectMessage(sd_bus_message* message) noexcept;
    void TakeLaterAnswer(Awaited& awaited, sd_bus_message* answer) noexcept;

    // OwnerOf until `deadline`, with `what` naming the call it is for in
    // messages: the unique name a call to `name` goes to.
    std::optional<std::string> Resolve(const std::string& name, Clock::time_point deadline, const std::string& what,
                                       IfUnowned ifUnowned, bool stopAware);
    // Sends the call to its destination's owner and awaits its answer:
    // the cookie it goes under.
    std::optional<std::uint64_t> Send(Message& call, Clock::time_point deadline, const std::string& what,
                                      bool stopAware, Awaited awaited);
    // Handles every message that has come; throws when the connection failed.
    void ProcessAll(const std::string& what);
    // Handles messages until `done` holds or `deadline` passes (false).
    bool WaitFor(const std::function<bool()>& done, Clock::time_point deadline, const std::string& what,
                 bool stopAware);
    // CallLater's calls past their deadline count as answered, with an error.
    void ExpireLater();
    // The stall of the peer a call to `destination` goes to, or stalled_.end().
    std::map<std::string, std::string>::const_iterator StallOf(const std::string& destination) const;
    void KeepLaterError(const std::string& error, bool desktopFailed) noexcept;

    sd_bus* bus_ = nullptr;
    std::string uniqueName_;
    sd_bus_slot* filter_ = nullptr;
    std::unordered_map<std::uint64_t, Awaited> awaited_;  // by the cookie of the call
    std::map<std::string, std::string> owners_;          // well-known name -> unique name
    std::set<std::string> left_;                         // well-known names whose owner went
    std::set<std::string> pinned_;                       // names whose owner is never asked again
    std::uint32_t unansweredLater_ = 0;
    std::optional<LaterError> laterError_;
    std::vector<std::unique_ptr<SignalMatch>> matches_;
    // The peers (unique names, or the bus daemon) that left a call
    // unanswered, and the call, for messages.
    std::map<std::string, std::string> stalled_;
    sd_bus_slot* object_ = nullptr;
    std::string interface_;
    Handler handler_;
};

// Whether anybody owns `name` now (the bus daemon's NameHasOwner); false
// when stopped first.
bool NameHasOwner(Bus& bus, const std::string& name, std::uint32_t limitMs);

// The process id of the connection that owns `name`, as the bus daemon
// tells it (GetConnectionUnixProcessID); nullopt when it cannot tell, or
// when stopped first. For messages: what it says may be stale by the time
// it is read.
std::optional<std::uint32_t> ConnectionProcess(Bus& bus, const std::string& name, std::uint32_t limitMs);

}  // namespace vrisk::host::dbus
