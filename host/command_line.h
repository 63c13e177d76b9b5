#pragma once
// Splitting of the program's command line into arguments.

#include <string>
#include <vector>

namespace vrisk::host {

// All arguments, the program name first. Runs of characters 1 to 32 separate
// arguments; a double quote opens a stretch, up to the next double quote or the
// end, in which those characters belong to the argument, and the quotes are
// dropped. A pair of double quotes where an argument would start is skipped, so
// no argument is ever empty. A NUL character ends the line.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace vrisk::host
