/*
 * Answers "vrisk list": it takes an optional --json, gets the desktop through a callback, collects
 * every window id the host enumerates, and describes each with FactsOf against the foreground
 * window. The facts come out as a JSON array or as aligned text columns, and ListWindows hands
 * back output, error text and exit status instead of printing them. A failure to reach the desktop
 * or to read windows gives the Unreachable status, an unknown argument Malformed.
 */
#include "app/window_listing.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "host/errors.h"
#include "host/exit_status.h"
#include "host/system.h"
#include "host/utf8.h"
#include "keys/sendkeys.h"
#include "keys/target_criteria.h"

namespace vrisk {
namespace {

constexpr const char* kUsage = "usage: vrisk list [--json]";

std::string Hex(WindowId id) {
    char text[32];
    // At least eight hex digits, zero padded: id 0x1a2b gives "0x00001a2b".
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(id));
    return text;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// A JSON string: quotes, backslashes and control characters escaped, every
// other character as it is (UTF-8; a byte that is no character as U+FFFD).
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Step step = utf8::Decode(text, at);
        at += step.length;
        const char32_t c = step.character;
        if (c == U'"') {
            out += "\\\"";
        } else if (c == U'\\') {
            out += "\\\\";
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            utf8::Append(out, c);
        }
    }
    return out + "\"";
}

std::string Json(const std::vector<WindowFacts>& windows) {
    std::string out = "[";
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const WindowFacts& w = windows[i];
        std::string program = "[";
        for (std::size_t n = 0; n < w.program.size(); ++n) program += (n ? ", " : "") + JsonString(w.program[n]);
        program += "]";
        out += i == 0 ? "\n  " : ",\n  ";
        // The id is decimal here but hex in the text form; a missing process (0) and an empty
        // executable become null.
        out += "{\"id\": " + std::to_string(w.id) +
               ", \"pid\": " + (w.process != 0 ? std::to_string(w.process) : std::string("null")) +
               ", \"program\": " + program +
               ", \"executable\": " + (w.executable.empty() ? std::string("null") : JsonString(w.executable)) +
               ", \"focused\": " + (w.focused ? "true" : "false") + ", \"title\": " + JsonString(w.title) + "}";
    }
    // An empty list prints "[]", otherwise one object a line inside the brackets.
    return out + (windows.empty() ? "]\n" : "\n]\n");
}

// Columns as wide as their widest entry; the title last, as it is.
std::string Text(const std::vector<WindowFacts>& windows) {
    std::vector<std::string> pids;
    std::vector<std::string> programs;
    // Widths start at 1 for the "-" of a missing value; the program width counts characters, not
    // bytes, so non-ASCII names line up.
    std::size_t pidWidth = 1;
    std::size_t programWidth = 1;
    for (const WindowFacts& w : windows) {
        pids.push_back(w.process != 0 ? std::to_string(w.process) : "-");
        programs.push_back(w.program.empty() ? "-" : Joined(w.program));
        pidWidth = std::max(pidWidth, pids.back().size());
        programWidth = std::max(programWidth, utf8::Length(programs.back()));
    }
    std::string out;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const WindowFacts& w = windows[i];
        out += Hex(w.id) + "  " + std::string(pidWidth - pids[i].size(), ' ') + pids[i] + "  " + programs[i] +
               std::string(programWidth - utf8::Length(programs[i]), ' ') + "  " +
               (w.focused ? "focused" : "-      ") + "  " + w.title + "\n";
    }
    return out;
}

}  // namespace

bool AsksForList(const std::vector<std::string>& arguments) {
    return !arguments.empty() && arguments.front() == "list";
}

ListOutcome ListWindows(const std::vector<std::string>& arguments, const std::function<host::System&()>& desktop) {
    bool json = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // --json is taken once; a repeated --json counts as an unknown argument.
        if (arguments[i] == "--json" && !json) {
            json = true;
            continue;
        }
        return {"", "vrisk: list: unknown argument \"" + arguments[i] + "\"\n" + kUsage + "\n",
                host::StatusCode(host::ExitStatus::Malformed)};
    }
    constexpr int kUnreachable = host::StatusCode(host::ExitStatus::Unreachable);
    host::System* sys = nullptr;
    try {
        // Getting the desktop may throw any exception; it is reported as unreachable before any
        // window is read.
        sys = &desktop();
    } catch (const std::exception& error) {
        return {"", std::string("vrisk: ") + error.what() + "\n", kUnreachable};
    }
    std::vector<WindowFacts> windows;
    try {
        std::vector<WindowId> ids;
        // Ids are gathered first and the foreground asked once, so every window's focused flag is
        // judged against the same window.
        sys->EnumWindows([&](WindowId window) {
            ids.push_back(window);
            return true;
        });
        const WindowId foreground = sys->GetForegroundWindow();
        for (const WindowId id : ids) windows.push_back(FactsOf(id, foreground));
    } catch (const host::Error& error) {
        // Only host::Error is caught here; its text is passed through WindowListError for the
        // message.
        return {"", std::string("vrisk: ") + WindowListError(error.what()).what() + "\n", kUnreachable};
    }
    return {json ? Json(windows) : Text(windows), "", 0};
}

}  // namespace vrisk
