#pragma once
// Whether a process on this machine has gone back to waiting, as the
// kernel's scheduler shows it: of a program that answers nothing, the one
// sign that it has handled what was sent to it. A program kept from a CPU
// by others is ready to run, not waiting.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vrisk::host {

// One look at a process's threads: whether any of them is running or ready
// to run, and how often all of them together have been put on a CPU.
struct ProcessActivity {
    bool runnable = false;
    std::uint64_t runs = 0;
};

// One thread's, from the text of /proc/<pid>/task/<tid>/stat and of its
// schedstat beside it; nullopt when either is not what the kernel writes.
std::optional<ProcessActivity> ParseThreadActivity(const std::string& stat, const std::string& schedstat);

// All of a process's threads now; nullopt when it has gone or cannot be read.
std::optional<ProcessActivity> ReadProcessActivity(std::uint32_t pid);

// Waits until none of the process's threads is runnable and none has been
// on a CPU for `quiet`, while `server` (the process it asks for answers, if
// known) is not runnable either: a program waiting for an answer the server
// has yet to give is not done. At most `limit`. True once it is so; false at
// the limit, on a stop, and at once when the process cannot be read or is
// our own.
bool WaitUntilProcessIdle(std::uint32_t pid, std::optional<std::uint32_t> server, std::chrono::milliseconds quiet,
                          std::chrono::milliseconds limit);

}  // namespace vrisk::host
