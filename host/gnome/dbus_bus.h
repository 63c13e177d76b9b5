#pragma once
// Our own connection to the D-Bus session bus (sd-bus): method calls, each
// bounded and giving up when the program is being stopped; calls whose
// answers are awaited later, in order; and signals. One connection for
// everything a back end asks, as mutter's remote desktop wants: its session
// answers only the connection that made it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"

struct sd_bus;
struct sd_bus_message;

namespace vrisk::host::gnome {

// A method call answered with a D-Bus error: its name
// (org.freedesktop.DBus.Error.ServiceUnknown) and the answer's own words.
class DbusError : public host::Error {
public:
    DbusError(const std::string& what, std::string name, const std::string& message);
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// One message, ours to read or to fill.
class Message {
public:
    Message() = default;
    explicit Message(sd_bus_message* adopted) : m_(adopted) {}
    sd_bus_message* get() const { return m_.get(); }
    explicit operator bool() const { return m_ != nullptr; }

private:
    struct Unref {
        void operator()(sd_bus_message* m) const;
    };
    std::unique_ptr<sd_bus_message, Unref> m_;
};

class Bus {
public:
    // The session bus DBUS_SESSION_BUS_ADDRESS names (else the user's);
    // throws host::Error when it cannot connect.
    static std::unique_ptr<Bus> Session();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Our unique name on the bus (":1.42").
    std::string UniqueName() const;

    // A new method call to fill with sd_bus_message_append.
    Message NewCall(const char* destination, const char* path, const char* interface, const char* member);

    // Sends the call and waits for its answer, at most `limitMs`, looking at
    // host::StopWanted every 10 ms: the answer, or none when the program is
    // being stopped first. Throws DbusError for an error answer and
    // host::Error for none in time or a lost connection; `what` names the
    // call in those messages.
    std::optional<Message> Call(Message& call, std::uint32_t limitMs, const std::string& what);

    // Sends the call and goes on; its answer is looked at as it comes.
    // The first error answer (or none within `limitMs`) is kept for
    // TakeLaterError. No more than a few dozen are left unanswered: past
    // that this waits for answers first, bounded and stop-aware as Call;
    // once the program is being stopped it sends without waiting (keys are
    // let go then, and must reach the desktop).
    void CallLater(Message& call, std::uint32_t limitMs, const std::string& what);
    // Handles every answer that has come, without waiting.
    void Drain();
    // Handles messages as they come until `done` holds, at most `limitMs`:
    // false when the program is being stopped first (with `stopAware`);
    // throws host::Error naming `what` when out of time or the connection
    // is lost.
    bool WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs, const std::string& what,
                   bool stopAware = true);
    // Waits until every call sent with CallLater has its answer, at most
    // `limitMs`; false when out of time, or (with `stopAware`) stopped. Not
    // stop-aware, it is what lets go of keys and ends a session on the way
    // out, and still bounded.
    bool AwaitLater(std::uint32_t limitMs, bool stopAware = true);
    // The first error a CallLater answer brought since the last call, if any.
    std::optional<std::string> TakeLaterError();

    // Calls `handler` with each signal of this interface and member sent
    // from `path` (any path when null), as it comes, until the bus goes.
    // The handler must not throw. Waits (bounded, stop-aware) until the
    // bus has taken the match; false when stopped first.
    bool OnSignal(const char* path, const char* interface, const char* member,
                  std::function<void(sd_bus_message*)> handler, std::uint32_t limitMs);

private:
    explicit Bus(sd_bus* bus);
    struct SignalMatch;

    sd_bus* bus_;
    // What CallLater's answers leave, as the answer handler sees it.
    struct Later {
        std::uint32_t unanswered = 0;
        std::optional<std::string> error;
        std::string what;
    };
    std::unique_ptr<Later> later_ = std::make_unique<Later>();
    std::vector<std::unique_ptr<SignalMatch>> matches_;
};

// The D-Bus bus daemon's own calls.
bool NameHasOwner(Bus& bus, const std::string& name, std::uint32_t limitMs);

}  // namespace vrisk::host::gnome
