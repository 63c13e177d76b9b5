#include "host/posix/process_executable.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace vrisk::host {

std::string ExecutableOfProcess(std::uint32_t process) {
    if (process == 0) return {};
    const std::string proc = "/proc/" + std::to_string(process);
    char path[4096];
    const ssize_t length = readlink((proc + "/exe").c_str(), path, sizeof path - 1);
    if (length > 0) {
        std::string exe(path, static_cast<std::size_t>(length));
        // A program replaced on disk while it runs: "/usr/bin/gedit (deleted)".
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            exe.resize(exe.size() - kDeleted.size());
        return exe.substr(exe.rfind('/') + 1);
    }
    // Another user's process: its command line's first word is still readable.
    std::FILE* file = std::fopen((proc + "/cmdline").c_str(), "rb");
    if (file == nullptr) return {};
    std::string first;
    for (int c = std::fgetc(file); c != EOF && c != '\0'; c = std::fgetc(file)) first += static_cast<char>(c);
    std::fclose(file);
    return first.substr(first.rfind('/') + 1);
}

}  // namespace vrisk::host
