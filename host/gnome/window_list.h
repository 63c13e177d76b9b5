#pragma once
// GNOME Shell's windows as vrisk's extension tells them (its List answer, a
// JSON array, and its Focus answers).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrisk::host::gnome {

struct ShellWindow {
    std::uint32_t id = 0;  // the shell's stable number for it; never 0
    std::string title;
    std::uint32_t pid = 0;  // 0: not known
    bool focus = false;
    bool minimized = false;
    bool maximized = false;
    // The window it is a dialog of, or 0. Any program may make its window
    // transient for any other: it tells nothing of whose window this is.
    std::uint32_t transientFor = 0;
    // The names of its program (class, instance, application ids), each once.
    std::vector<std::string> program;
    // Whether the answer told them at all (an extension older than this
    // vrisk, still running in the shell, does not).
    bool programTold = false;
};

// The windows of a List answer, front to back; nullopt when the text is not
// such an answer. Entries without an id are left out.
std::optional<std::vector<ShellWindow>> ParseWindowList(std::string_view json);

class WindowList {
public:
    // Replaces what is known by a new List answer.
    void Replace(std::vector<ShellWindow> windows);
    // Adds or updates one window (from a Focus answer): its pid and owner.
    void Note(std::uint32_t id, std::uint32_t pid, std::uint32_t transientFor);

    const std::vector<ShellWindow>& InOrder() const { return windows_; }
    const ShellWindow* Find(std::uint32_t id) const;
    // Whether the last List answer told every window's program.
    bool ProgramsTold() const;

private:
    std::vector<ShellWindow> windows_;
};

}  // namespace vrisk::host::gnome
