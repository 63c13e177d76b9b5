#include "host/posix/process_idle.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "host/system.h"

namespace vrisk::host {
namespace {

constexpr std::chrono::milliseconds kLookEvery{2};

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<ProcessActivity> ParseThreadActivity(const std::string& stat, const std::string& schedstat) {
    // "<pid> (<name>) <state> ...", the name holding any characters, ')' too.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 1] != ' ') return std::nullopt;
    const char state = stat[close + 2];
    // "<ns on a CPU> <ns waiting for one> <times put on one>"
    std::istringstream fields(schedstat);
    std::uint64_t onCpu = 0, waiting = 0, runs = 0;
    if (!(fields >> onCpu >> waiting >> runs)) return std::nullopt;
    return ProcessActivity{state == 'R', runs};
}

std::optional<ProcessActivity> ReadProcessActivity(std::uint32_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return std::nullopt;
    ProcessActivity total;
    bool any = false, unreadable = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string thread = tasks + "/" + entry->d_name;
        const auto stat = ReadWhole(thread + "/stat");
        const auto schedstat = ReadWhole(thread + "/schedstat");
        if (!stat || !schedstat) continue;  // a thread that ended since the listing
        const auto activity = ParseThreadActivity(*stat, *schedstat);
        if (!activity) {
            unreadable = true;
            break;
        }
        total.runnable = total.runnable || activity->runnable;
        total.runs += activity->runs;
        any = true;
    }
    closedir(dir);
    if (!any || unreadable) return std::nullopt;
    return total;
}

bool WaitUntilProcessIdle(std::uint32_t pid, std::optional<std::uint32_t> server, std::chrono::milliseconds quiet,
                          std::chrono::milliseconds limit) {
    // We are running while we look: our own window is never found idle.
    if (pid == static_cast<std::uint32_t>(getpid())) return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto last = ReadProcessActivity(pid);
    if (!last) return false;
    auto stillSince = Clock::now();
    for (;;) {
        if (StopWanted()) return false;
        if (!last->runnable && Clock::now() - stillSince >= quiet) {
            // A server that cannot be read is no reason to wait.
            const auto answering = server ? ReadProcessActivity(*server) : std::nullopt;
            if (!answering || !answering->runnable) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kLookEvery);
        const auto look = ReadProcessActivity(pid);
        if (!look) return false;
        if (look->runnable || look->runs != last->runs) stillSince = Clock::now();
        last = look;
    }
}

}  // namespace vrisk::host
