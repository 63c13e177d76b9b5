#pragma once
// vrisk's GNOME Shell extension (shell-extension/) as seen from vrisk: its
// D-Bus interface invalid.vrisk.Windows on the session bus, and, when it does
// not answer, why not, in words that tell the user how to enable it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/gnome/gnome_keyboard.h"
#include "host/gnome/window_list.h"

namespace vrisk::host::dbus {
class Bus;
}  // namespace vrisk::host::dbus

namespace vrisk::host::gnome {

// The extension comes in two forms, each with a uuid of its own: GNOME Shell
// 45 made extensions ES modules, which 43 and 44 cannot load. A shell takes
// only the form whose metadata names its version, so the package installs
// both. The versions here are those of the metadata the build makes
// (shell-extension/CMakeLists.txt).
struct ExtensionForm {
    const char* uuid;
    int firstShell;  // the GNOME Shell versions it is written for
    int lastShell;
};
inline constexpr ExtensionForm kScriptExtension{"windows@vrisk.invalid", 43, 44};
inline constexpr ExtensionForm kModuleExtension{"windows45@vrisk.invalid", 45, 48};

// The form a GNOME Shell of that major version takes (the module's when the
// version is not known: 0).
const ExtensionForm& ExtensionFormFor(int shellMajor);

class ShellExtension {
public:
    // Checks that the extension answers, from GNOME Shell itself (the
    // connection that owns org.gnome.Shell also holds the extension's
    // name), is the version this vrisk speaks and serves this program;
    // throws host::Error saying what is missing or wrong, and how to mend
    // it, otherwise. From then on the extension, the shell and mutter's
    // remote desktop are asked at GNOME Shell's connection only.
    explicit ShellExtension(dbus::Bus& bus);

    // The uuid of the form that runs in this shell.
    const char* Uuid() const { return form_->uuid; }

    // Every window, front to back; nullopt when the program is being stopped.
    std::optional<std::vector<ShellWindow>> List();

    struct Focused {
        std::uint32_t id = 0;  // 0: no window has the focus
        std::uint32_t pid = 0;
        std::uint32_t transientFor = 0;
    };
    std::optional<Focused> Focus();

    // False when there is no such window (or the program is being stopped).
    bool Activate(std::uint32_t id);
    bool Restore(std::uint32_t id);

    struct Keyboard {
        LayoutNames names;
        std::uint32_t repeatDelayMs = 0;  // 0: keys do not repeat
    };
    Keyboard KeyboardNow();

    // Returns once GNOME Shell's input method has passed on every key it
    // took so far (at once where none is in use), or when the program is
    // being stopped; throws host::Error when it holds keys past its bound.
    void Settle();
    // The same on the way out, a stop or not: bounded, and never throws.
    void SettleBeforeEnd() noexcept;

private:
    dbus::Bus& bus_;
    const ExtensionForm* form_ = nullptr;
};

// Why the extension does not answer, read from GNOME Shell's own extension
// service, as the sentence vrisk shows (with the command that enables it).
// `form`: the one this shell takes; `shellThere`: whether GNOME Shell is on
// the bus at all; `state`: the form's state as org.gnome.Shell.Extensions
// tells it (nullopt when it does not know the extension), `error` what it
// says went wrong.
std::string ExtensionMissingMessage(const ExtensionForm& form, bool shellThere, std::optional<double> state,
                                    const std::string& error);

// A connection on the bus, as far as vrisk can tell who it is.
struct BusPeer {
    std::string name;                  // its unique name (":1.23")
    std::optional<std::uint32_t> pid;  // its process, as the bus tells it
    std::string program;               // that process's executable, where it can be read
};

// Why vrisk does not use the extension's name: `holder`, not GNOME Shell,
// holds it. `state`: the extension's state as GNOME Shell tells it.
std::string NameHeldMessage(const ExtensionForm& form, const BusPeer& holder, std::optional<double> state);

}  // namespace vrisk::host::gnome
