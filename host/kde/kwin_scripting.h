#pragma once
// KWin's windows through KWin scripting over D-Bus. A watcher script, loaded
// once, reports every window (caption, process, state, the active one) to an
// object of vrisk's own whenever any of it changes; a short script per
// command activates or restores one window. Every script vrisk loads is
// unloaded, and every file it writes for one removed, however the run ends.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/kde/kwin_windows.h"
#include "host/kde/script_text.h"

namespace vrisk::host::dbus {
class Bus;
}  // namespace vrisk::host::dbus

namespace vrisk::host::kde {

class KWinScripting {
public:
    // Finds KWin's scripting on the bus (which must outlive this); throws
    // host::Error naming what is missing. Loads nothing yet.
    explicit KWinScripting(dbus::Bus& bus);
    // Unloads every script loaded and removes its files, bounded; a stop
    // does not cut it short. Never throws.
    ~KWinScripting();
    KWinScripting(const KWinScripting&) = delete;
    KWinScripting& operator=(const KWinScripting&) = delete;

    // The windows, with every report KWin has sent up to now read (a round
    // trip to KWin); the watcher is loaded the first time. Throws
    // host::Error when KWin does not answer or does not run the script.
    const KWinWindows& Windows();
    // The windows as last read, with what has come since (no round trip).
    const KWinWindows& WindowsAsRead();

    // Runs a command for a window and waits, at most `limitMs`, for its
    // answer; false when the window has gone, KWin could not do it, or a
    // stop came first.
    bool Command(WindowCommand command, WindowId window, std::uint32_t limitMs);

    // Where the scripts are written, for messages.
    const std::string& ScriptDirectory() const { return directory_; }

private:
    // A script's name for KWin and its own token, new for every script.
    ScriptAddress NewAddress();
    // Writes the script `text` makes for an address, loads and runs it, and
    // waits until `ran` holds (it has called us); the file is removed then.
    // Returns the plugin name it was loaded under, or nullopt when a stop
    // came first; throws host::Error when KWin would not run it.
    std::optional<std::string> LoadAndRun(const std::function<std::string(const ScriptAddress&)>& text,
                                          const ScriptAddress& address, const std::function<bool()>& ran,
                                          std::uint32_t limitMs);
    // Asks KWin to run the script loaded under `id`; false when no such
    // object is there (and the other path should be tried).
    bool Run(std::int32_t id, std::uint32_t limitMs);
    std::string WriteFile(const std::string& text);
    void RemoveFile(const std::string& path) noexcept;
    // Unloads it; true when KWin had it. Never throws.
    bool Unload(const std::string& plugin, bool stopAware) noexcept;
    // Every message KWin has sent before answering this is read.
    bool Sync(const std::string& plugin, std::uint32_t limitMs);
    void EnsureWatcher();
    void OnCall(const std::string& sender, const std::string& member,
                const std::optional<std::vector<std::string>>& arguments);

    dbus::Bus& bus_;
    std::string kwinName_;   // KWin's unique bus name: calls from anyone else are not KWin's
    std::string directory_;  // XDG_RUNTIME_DIR
    std::uint32_t counter_ = 0;
    std::vector<std::string> loaded_;  // loaded and not unloaded yet
    std::vector<std::string> files_;   // written and not removed yet

    std::string watcherPlugin_;
    std::string watcherNonce_;
    bool watcherReported_ = false;
    KWinWindows windows_;

    std::string commandNonce_;
    std::optional<bool> commandDone_;
};

}  // namespace vrisk::host::kde
