/*
 * Builds and reads sd-bus messages: appending a text argument, reading back the first basic value
 * as a typed result, and formatting the error a D-Bus error answer raises.
 */
#include "host/dbus/message.h"

#include <systemd/sd-bus.h>

namespace vrisk::host::dbus {
namespace {

// Reads the first value of the message, of the basic type `type`.
template <typename T>
T First(sd_bus_message* m, char type, const char* kind) {
    // Rewinding the whole message first makes each getter read the first value however much was
    // read before; a result of 0 (nothing left) throws just like a failure.
    T value{};
    if (m == nullptr || sd_bus_message_rewind(m, 1) < 0 || sd_bus_message_read_basic(m, type, &value) <= 0)
        throw host::Error(std::string("an answer on D-Bus held no ") + kind + " where one was expected");
    return value;
}

}  // namespace

Error::Error(const std::string& what, std::string name, const std::string& words)
    : host::Error(what + ": " + (words.empty() ? name : words) + " (" + name + ")"), name_(std::move(name)) {}

void Message::Unref::operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }

void Message::AppendString(const std::string& value) {
    if (sd_bus_message_append_basic(m_.get(), 's', value.c_str()) < 0)
        throw host::Error("cannot add a text to a D-Bus call");
}

std::int32_t Message::Int() const { return First<std::int32_t>(m_.get(), 'i', "integer"); }

std::uint32_t Message::Uint() const { return First<std::uint32_t>(m_.get(), 'u', "unsigned integer"); }

// sd-bus reads a D-Bus boolean into an int, not a bool.
bool Message::Bool() const { return First<int>(m_.get(), 'b', "boolean") != 0; }

std::string Message::String() const {
    const char* value = First<const char*>(m_.get(), 's', "text");
    if (value == nullptr) throw host::Error("an answer on D-Bus held no text where one was expected");
    return value;
}

}  // namespace vrisk::host::dbus
