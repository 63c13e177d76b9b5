#include "host/kde/desktop_entry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vrisk::host::kde {
namespace {

constexpr const char* kFakeInput = "org_kde_kwin_fake_input";

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Exec's first word: its program, quoted or not.
std::string FirstWord(const std::string& exec) {
    if (!exec.empty() && (exec[0] == '"' || exec[0] == '\'')) {
        const auto end = exec.find(exec[0], 1);
        return exec.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return exec.substr(0, exec.find_first_of(" \t"));
}

// The path with every link followed; itself when it does not resolve.
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void AddDirectories(std::vector<std::string>& out, const char* list, const char* fallback) {
    std::string dirs = list != nullptr && *list != '\0' ? list : fallback;
    std::stringstream split(dirs);
    for (std::string dir; std::getline(split, dir, ':');)
        if (!dir.empty() && dir[0] == '/') out.push_back(dir + "/applications");
}

}  // namespace

DesktopEntry ParseDesktopEntry(const std::string& text) {
    DesktopEntry entry;
    std::istringstream lines(text);
    bool inEntry = false;
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inEntry || eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "Exec") {
            entry.exec = FirstWord(value);
        } else if (key == "X-KDE-Wayland-Interfaces") {
            entry.interfaces.clear();
            std::string item;
            for (const char c : value + ",") {
                if (c == ',' || c == ';') {
                    if (!Trim(item).empty()) entry.interfaces.push_back(Trim(item));
                    item.clear();
                } else {
                    item += c;
                }
            }
        }
    }
    return entry;
}

std::vector<std::string> ApplicationDirectories() {
    std::vector<std::string> dirs;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && *home == '/')
        dirs.push_back(std::string(home) + "/applications");
    else if (const char* user = std::getenv("HOME"); user != nullptr && *user == '/')
        dirs.push_back(std::string(user) + "/.local/share/applications");
    AddDirectories(dirs, std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
    return dirs;
}

std::string WhyNoFakeInput(const std::string& program, const std::vector<std::string>& directories) {
    const std::string self = Canonical(program);
    std::optional<std::string> firstPath;
    std::optional<DesktopEntry> first;
    for (const std::string& dir : directories) {
        const std::string path = dir + "/vrisk.desktop";
        const auto text = ReadFile(path);
        if (!text) continue;
        const DesktopEntry entry = ParseDesktopEntry(*text);
        if (!entry.exec.empty() && entry.exec[0] == '/' && Canonical(entry.exec) == self) {
            if (std::find(entry.interfaces.begin(), entry.interfaces.end(), kFakeInput) == entry.interfaces.end())
                return "its .desktop file (" + path + ") does not list " + kFakeInput + " in X-KDE-Wayland-Interfaces";
            return "KWin did not take its .desktop file (" + path +
                   ") into account (KWin reads the .desktop files of its own XDG_DATA_DIRS, which may differ "
                   "from this program's)";
        }
        if (!first) {
            firstPath = path;
            first = entry;
        }
    }
    if (!first)
        return std::string("its .desktop file (") + kInstalledDesktopFile + ") is not installed";
    if (first->exec.empty()) return "its .desktop file (" + *firstPath + ") has no Exec";
    return "its .desktop file (" + *firstPath + ") names Exec=" + first->exec + ", but this program is " + self +
           (first->exec[0] == '/' ? "" : " (KWin wants the absolute path)");
}

}  // namespace vrisk::host::kde
