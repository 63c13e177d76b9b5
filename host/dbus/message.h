#pragma once
// One D-Bus message (sd-bus), ours to fill or to read, and the error a call
// answered with a D-Bus error raises.

#include <cstdint>
#include <memory>
#include <string>

#include "host/errors.h"

struct sd_bus_message;

namespace vrisk::host::dbus {

// A call answered with a D-Bus error: its name
// (org.freedesktop.DBus.Error.ServiceUnknown) and the answer's own words.
// Every other failure on the bus (no answer in time, the connection lost)
// is a plain host::Error.
class Error : public host::Error {
public:
    // "`what`: `words` (`name`)"
    Error(const std::string& what, std::string name, const std::string& words);
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

class Message {
public:
    Message() = default;
    // Takes over the reference the caller holds.
    explicit Message(sd_bus_message* adopted) : m_(adopted) {}
    sd_bus_message* get() const { return m_.get(); }
    explicit operator bool() const { return m_ != nullptr; }

    // The name a call is meant for, as its maker gave it (a well-known name
    // the bus resolves to its owner when the call goes).
    const std::string& destination() const { return destination_; }
    void SetDestination(std::string name) { destination_ = std::move(name); }

    // Appends a text argument; throws host::Error when it cannot.
    void AppendString(const std::string& value);

    // The message's first value, of this type; throws host::Error when it
    // holds another.
    std::int32_t Int() const;
    std::uint32_t Uint() const;
    bool Bool() const;
    std::string String() const;

private:
    struct Unref {
        void operator()(sd_bus_message* m) const;
    };
    std::unique_ptr<sd_bus_message, Unref> m_;
    std::string destination_;
};

}  // namespace vrisk::host::dbus
