/*
 * Turns the extension's List answer, JSON text, into ShellWindow records, and keeps a window list
 * that Focus answers then patch in place. ParseWindowList drops entries whose id is missing,
 * negative, fractional or beyond 32 bits. Replace swaps in a whole new list. Note marks one window
 * focused and appends it when the list lacks it.
 */
#include "host/gnome/window_list.h"

#include <algorithm>

#include "host/json/json_reader.h"

namespace vrisk::host::gnome {
namespace {

// A window's number, or a pid: a whole number that fits 32 bits.
std::uint32_t NumberOf(const json::Value* value) {
    if (value == nullptr || value->kind() != json::Value::Kind::Number) return 0;
    const double n = value->AsNumber();
    // The round trip through uint32 rejects fractions: 3.5 becomes 3, which differs, so 0 is
    // returned; NaN fails the range test.
    if (!(n >= 0 && n < 4294967296.0) || n != static_cast<double>(static_cast<std::uint32_t>(n))) return 0;
    return static_cast<std::uint32_t>(n);
}

bool FlagOf(const json::Value* value) { return value != nullptr && value->AsBool(); }

}  // namespace

std::optional<std::vector<ShellWindow>> ParseWindowList(std::string_view text) {
    const auto parsed = json::Parse(text);
    if (!parsed || parsed->kind() != json::Value::Kind::Array) return std::nullopt;
    std::vector<ShellWindow> windows;
    for (const json::Value& item : parsed->Items()) {
        ShellWindow w;
        w.id = NumberOf(item.Member("id"));
        // NumberOf reports any unusable number as 0, so these entries are dropped and every kept
        // id is nonzero.
        if (w.id == 0) continue;
        if (const json::Value* title = item.Member("title"); title != nullptr && title->IsString())
            w.title = title->AsString();
        w.pid = NumberOf(item.Member("pid"));
        w.focus = FlagOf(item.Member("focus"));
        w.minimized = FlagOf(item.Member("minimized"));
        w.maximized = FlagOf(item.Member("maximized"));
        w.transientFor = NumberOf(item.Member("transientFor"));
        if (const json::Value* program = item.Member("program");
            program != nullptr && program->kind() == json::Value::Kind::Array) {
            // Set even when the array is empty or holds no usable names, so an answer naming no
            // program still differs from one that omits the member.
            w.programTold = true;
            for (const json::Value& name : program->Items())
                if (name.IsString() && !name.AsString().empty()) w.program.push_back(name.AsString());
        }
        windows.push_back(std::move(w));
    }
    return windows;
}

void WindowList::Replace(std::vector<ShellWindow> windows) { windows_ = std::move(windows); }

void WindowList::Note(std::uint32_t id, std::uint32_t pid, std::uint32_t transientFor) {
    // An id of 0 means no window has the focus; the focus flags then stay as they were.
    if (id == 0) return;
    for (ShellWindow& w : windows_) {
        // Every other window loses its flag, so after a Note only this window is marked focused.
        w.focus = w.id == id;
        if (w.id == id) {
            w.pid = pid;
            w.transientFor = transientFor;
        }
    }
    // An unknown window goes to the back with no title, program or programTold, so ProgramsTold
    // reads false until the next Replace.
    if (Find(id) == nullptr) {
        ShellWindow w;
        w.id = id;
        w.pid = pid;
        w.focus = true;
        w.transientFor = transientFor;
        windows_.push_back(std::move(w));
    }
}

bool WindowList::ProgramsTold() const {
    // True for an empty list.
    return std::all_of(windows_.begin(), windows_.end(), [](const ShellWindow& w) { return w.programTold; });
}

const ShellWindow* WindowList::Find(std::uint32_t id) const {
    const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const ShellWindow& w) { return w.id == id; });
    return it == windows_.end() ? nullptr : &*it;
}

}  // namespace vrisk::host::gnome
