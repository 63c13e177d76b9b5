#include "host/x11/window_props.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "host/utf8.h"
#include "host/x11/connection.h"

namespace vrisk::host::x11 {
namespace {

// Far more than any title or client list.
constexpr long kMaxLongs = 1 << 20;

struct RawProperty {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    RawProperty() = default;
    RawProperty(const RawProperty&) = delete;
    RawProperty& operator=(const RawProperty&) = delete;
    ~RawProperty() {
        if (data != nullptr) XFree(data);
    }
};

// False when the window has gone or the property is absent.
bool ReadRaw(Connection& x, Window window, Atom property, Atom type, RawProperty& out) {
    if (window == None) return false;
    unsigned long after = 0;
    const int status = XGetWindowProperty(x.display(), window, property, 0, kMaxLongs, False, type, &out.type,
                                          &out.format, &out.count, &after, &out.data);
    return status == Success && out.type != None;
}

std::string Repaired(const std::string& text) {
    if (utf8::IsValid(text)) return text;
    std::string clean;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = utf8::Decode(text, i);
        utf8::Append(clean, step.character);
        i += step.length;
    }
    return clean;
}

}  // namespace

std::optional<std::vector<unsigned long>> ReadLongs(Connection& x, Window window, Atom property, Atom type) {
    RawProperty raw;
    if (!ReadRaw(x, window, property, type, raw) || raw.format != 32 || raw.type != type) return std::nullopt;
    // Xlib hands format-32 data over as longs, whatever their size.
    const auto* values = reinterpret_cast<const unsigned long*>(raw.data);
    return std::vector<unsigned long>(values, values + raw.count);
}

std::optional<unsigned long> ReadLong(Connection& x, Window window, Atom property, Atom type) {
    const auto values = ReadLongs(x, window, property, type);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::optional<std::string> ReadText(Connection& x, Window window, Atom property) {
    RawProperty raw;
    if (!ReadRaw(x, window, property, AnyPropertyType, raw) || raw.format != 8) return std::nullopt;
    if (raw.type == x.atoms().utf8String)
        return Repaired(std::string(reinterpret_cast<const char*>(raw.data), raw.count));
    XTextProperty text{raw.data, raw.type, raw.format, raw.count};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(x.display(), &text, &list, &count) < Success || list == nullptr)
        return std::nullopt;
    std::string joined;
    for (int i = 0; i < count; ++i) joined += list[i];
    XFreeStringList(list);
    return Repaired(joined);
}

bool HasProperty(Connection& x, Window window, Atom property) {
    RawProperty raw;
    if (window == None) return false;
    unsigned long after = 0;
    const int status = XGetWindowProperty(x.display(), window, property, 0, 0, False, AnyPropertyType, &raw.type,
                                          &raw.format, &raw.count, &after, &raw.data);
    return status == Success && raw.type != None;
}

std::string Title(Connection& x, Window window) {
    if (auto name = ReadText(x, window, x.atoms().netWmName)) return *name;
    if (auto name = ReadText(x, window, XA_WM_NAME)) return *name;
    return {};
}

std::vector<std::string> ProgramNames(Connection& x, Window window) {
    RawProperty raw;
    std::vector<std::string> names;
    if (!ReadRaw(x, window, XA_WM_CLASS, XA_STRING, raw) || raw.format != 8) return names;
    // "instance\0class\0".
    const char* data = reinterpret_cast<const char*>(raw.data);
    std::size_t from = 0;
    for (std::size_t i = 0; i <= raw.count && names.size() < 2; ++i) {
        if (i < raw.count && data[i] != '\0') continue;
        std::string name = Repaired(std::string(data + from, i - from));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        from = i + 1;
    }
    return names;
}

bool WindowExists(Connection& x, Window window) {
    if (window == None) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(x.display(), window, &attributes) != 0;
}

}  // namespace vrisk::host::x11
