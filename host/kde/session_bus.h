#pragma once
// Our own connection to the D-Bus session bus (sd-bus), for talking to KWin:
// method calls with string arguments, each bounded and, unless asked
// otherwise, giving up when the program is being stopped; and one object of
// our own that KWin's scripts call.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace vrisk::host::kde {

// A call answered with a D-Bus error: its name and the answer's own words.
class BusError : public host::Error {
public:
    BusError(const std::string& what, std::string name);
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Whom a call goes to.
struct BusObject {
    const char* service;
    const char* path;
    const char* interface;
};

// The answer of a call; empty when a stop cut the wait short.
class BusReply {
public:
    BusReply() = default;
    explicit BusReply(sd_bus_message* message);  // takes a reference of its own
    ~BusReply();
    BusReply(BusReply&& other) noexcept;
    BusReply& operator=(BusReply&& other) noexcept;
    BusReply(const BusReply&) = delete;
    BusReply& operator=(const BusReply&) = delete;

    explicit operator bool() const { return message_ != nullptr; }
    // The answer's first value, of this type; throws host::Error when it
    // holds another.
    std::int32_t Int() const;
    std::uint32_t Uint() const;
    bool Bool() const;
    std::string String() const;

private:
    sd_bus_message* message_ = nullptr;
};

class SessionBus {
public:
    // A method call of our object: its member name, and its arguments when
    // every one is a string (nullopt when any is not).
    using Handler = std::function<void(const std::string& sender, const std::string& member,
                                       const std::optional<std::vector<std::string>>& arguments)>;

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user
    // bus in XDG_RUNTIME_DIR) and waits until the bus has named us; throws
    // host::Error saying why it cannot.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The name the bus gave us (":1.42").
    const std::string& UniqueName() const { return uniqueName_; }

    // Calls `member` with string arguments and waits at most `limitMs` for
    // the answer, looking at host::StopWanted at least every 10 ms when
    // `stopAware`. An empty reply when the stop came first; throws BusError
    // for an error answer, host::Error when none came in time.
    BusReply Call(const BusObject& to, const char* member, std::initializer_list<std::string> arguments,
                  std::uint32_t limitMs, bool stopAware = true);

    // Handles what has come, without waiting.
    void Drain();
    // Handles messages until `done` holds, at most `limitMs`, looking at
    // host::StopWanted between when `stopAware`; returns whether it holds.
    bool WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs, bool stopAware = true);

    // Method calls of `interface` on `path` go to `handler`, and are answered
    // with an empty reply once it has returned; the others with an error.
    // One object per connection.
    void Export(const char* path, const char* interface, Handler handler);

private:
    // sd-bus's callback for our object (its error type cannot be named here).
    friend struct ObjectCallback;
    int OnObjectMessage(sd_bus_message* message);
    // Handles every message that has come; throws when the connection failed.
    void ProcessAll();
    // Waits for the connection's next event, at most `timeoutMs`.
    void WaitFor(std::uint32_t timeoutMs);

    sd_bus* bus_ = nullptr;
    std::string uniqueName_;
    sd_bus_slot* object_ = nullptr;
    std::string interface_;
    Handler handler_;
};

}  // namespace vrisk::host::kde
