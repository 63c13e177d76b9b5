#include "host/kde/desktop_entry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vrisk::host::kde {
namespace {

namespace fs = std::filesystem;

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

bool NamesProgram(const DesktopEntry& entry, const std::string& self) {
    return !entry.exec.empty() && entry.exec[0] == '/' && Canonical(entry.exec) == self;
}

bool AsksForFakeInput(const DesktopEntry& entry) {
    return std::find(entry.interfaces.begin(), entry.interfaces.end(), kFakeInput) != entry.interfaces.end();
}

// Whether the fake input is there in a list KWin does not read so: after a
// space or a semicolon, which KWin takes as part of the name.
bool NamesFakeInputOtherwise(const DesktopEntry& entry) {
    for (const std::string& item : entry.interfaces) {
        std::string name;
        for (const char c : item + ";") {
            if (c != ';' && c != ' ' && c != '\t') {
                name += c;
                continue;
            }
            if (name == kFakeInput) return true;
            name.clear();
        }
    }
    return false;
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
            // As KWin reads it: names separated by commas alone, each as
            // written (KWin 5.27 grants nothing for " name" or "a;b").
            entry.interfaces.clear();
            std::string item;
            for (const char c : value + ",") {
                if (c == ',') {
                    if (!item.empty()) entry.interfaces.push_back(item);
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
    // As KWin's lookup sees them: a file's name is its id, and the first of
    // an id hides the others (a user's own over the system's).
    struct Found {
        std::string path;
        DesktopEntry entry;
    };
    std::map<std::string, Found> byId;
    std::vector<std::string> hiddenOwn;  // files naming this program, hidden by another of their name
    for (const std::string& dir : directories) {
        std::error_code error;
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(dir, error))
            if (item.path().extension() == ".desktop") files.push_back(item.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const auto text = ReadFile(file.string());
            if (!text) continue;
            DesktopEntry entry = ParseDesktopEntry(*text);
            const std::string id = file.filename().string();
            if (byId.count(id) != 0) {
                if (NamesProgram(entry, self)) hiddenOwn.push_back(file.string());
                continue;
            }
            byId.emplace(id, Found{file.string(), std::move(entry)});
        }
    }
    const Found* own = nullptr;
    for (const auto& [id, found] : byId) {
        if (!NamesProgram(found.entry, self)) continue;
        if (own == nullptr || AsksForFakeInput(found.entry)) own = &found;
        if (AsksForFakeInput(found.entry)) break;
    }
    if (own != nullptr && AsksForFakeInput(own->entry))
        return "KWin did not take its .desktop file (" + own->path +
               ") into account (KWin reads the .desktop files of its own XDG_DATA_DIRS, which may differ "
               "from this program's)";
    if (own != nullptr && NamesFakeInputOtherwise(own->entry))
        return "its .desktop file (" + own->path + ") names " + kFakeInput +
               " in X-KDE-Wayland-Interfaces, but KWin reads only names separated by commas, with no space or "
               "semicolon";
    if (own != nullptr)
        return "its .desktop file (" + own->path + ") does not list " + kFakeInput + " in X-KDE-Wayland-Interfaces";
    const auto named = byId.find("vrisk.desktop");
    if (named == byId.end()) return std::string("its .desktop file (") + kInstalledDesktopFile + ") is not installed";
    const Found& vrisk = named->second;
    const std::string hides = hiddenOwn.empty() ? "" : "; it hides " + hiddenOwn.front() + ", which names this one";
    if (vrisk.entry.exec.empty()) return "its .desktop file (" + vrisk.path + ") has no Exec" + hides;
    return "its .desktop file (" + vrisk.path + ") names Exec=" + vrisk.entry.exec + ", but this program is " + self +
           (vrisk.entry.exec[0] == '/' ? "" : " (KWin wants the absolute path)") + hides;
}

}  // namespace vrisk::host::kde
