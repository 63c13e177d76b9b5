#pragma once
// vrisk's .desktop file, as KWin reads it to decide whether a program may
// have fake input: its Exec must name the program's own path, and its
// X-KDE-Wayland-Interfaces must list org_kde_kwin_fake_input. Read here to
// tell the user what is missing when KWin offers none.

#include <optional>
#include <string>
#include <vector>

namespace vrisk::host::kde {

// Where the package installs it.
inline constexpr const char* kInstalledDesktopFile = "/usr/share/applications/vrisk.desktop";

// What a .desktop file says, as far as KWin's check goes.
struct DesktopEntry {
    std::string exec;                     // the program, Exec's first word
    std::vector<std::string> interfaces;  // X-KDE-Wayland-Interfaces
};

// The entry of the [Desktop Entry] group in a .desktop file's text.
DesktopEntry ParseDesktopEntry(const std::string& text);

// The directories .desktop files are looked for in, first wins:
// XDG_DATA_HOME (else ~/.local/share), then XDG_DATA_DIRS (else
// /usr/local/share:/usr/share), each with "/applications".
std::vector<std::string> ApplicationDirectories();

// Why KWin gives the program at `program` no fake input, in words that
// end the sentence "KWin offers no fake input to this program: ...", from
// the .desktop files in `directories` as KWin's lookup sees them: the first
// file of a name hides later ones of that name, and any file whose Exec
// names the program's path counts, vrisk.desktop or not.
std::string WhyNoFakeInput(const std::string& program, const std::vector<std::string>& directories);

}  // namespace vrisk::host::kde
