#pragma once
// The KWin scripts vrisk loads, as text, and the checks on every value that
// goes into one. No text from outside (a window's title, the target's name)
// ever becomes part of a script: only values whose every character has been
// checked here, each placed inside a string literal of the script.

#include <string>
#include <string_view>

namespace vrisk::host::kde {

// Where the scripts' calls go: vrisk's own object on the session bus.
inline constexpr const char* kReportPath = "/org/vrisk/KWin";
inline constexpr const char* kReportInterface = "org.vrisk.KWinScript";
// The members the scripts call: Windows(nonce, json) and Done(nonce, "yes"/"no").
inline constexpr const char* kWindowsMember = "Windows";
inline constexpr const char* kDoneMember = "Done";

// A unique bus name as the bus hands them out: ':' and dot-separated
// elements of letters, digits, '_' and '-'.
bool IsUniqueBusName(std::string_view name);
// A window's internal id as KWin writes it: a UUID in braces.
bool IsWindowUuid(std::string_view id);
// Our own tokens and plugin names: letters, digits and '-', 1 to 64 of them.
bool IsToken(std::string_view token);

// What every script needs to answer vrisk: its bus name, the script's
// plugin name (under which it is loaded) and a token of this script's own,
// which its every call carries.
struct ScriptAddress {
    std::string service;
    std::string plugin;
    std::string nonce;
};

// The watcher: reports every window (internal id, caption, process id,
// minimised, the window it is a dialog of) and the active one whenever any
// of it changes, from its start on; and unloads itself once vrisk's bus
// name has gone, should vrisk end without unloading it. Throws host::Error
// when a value fails its check.
std::string WatcherScript(const ScriptAddress& address);

enum class WindowCommand { Activate, Restore };

// A script that activates (restoring it from minimised first) or restores
// (from minimised and maximised) the window with this internal id, and
// answers Done with whether it did. Throws host::Error when a value fails
// its check.
std::string CommandScript(const ScriptAddress& address, WindowCommand command, std::string_view windowUuid);

}  // namespace vrisk::host::kde
