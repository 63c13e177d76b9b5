#pragma once
// Standard error, for the Linux back ends.

#include <string>

namespace vrisk::host {

// Writes `line` and a line feed to file descriptor 2 in one write, when the
// process has one open; nothing otherwise. Never fails.
void WriteLineToStandardError(const std::string& line) noexcept;

}  // namespace vrisk::host
