#pragma once
// The executable a local process runs, as /proc tells it: what an "mx"
// criterion and "vrisk list" name on every Linux desktop.

#include <cstdint>
#include <string>

namespace vrisk::host {

// The file name of a local process's executable ("gedit"); "" when unknown
// (no such process, 0).
std::string ExecutableOfProcess(std::uint32_t process);

}  // namespace vrisk::host
