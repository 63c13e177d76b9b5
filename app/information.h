#pragma once
// --help and --version: what a terminal user asks of any program before
// anything else, answered without a window.

#include <optional>
#include <string>
#include <vector>

namespace vrisk {

// The text to print to standard output when the first argument asks for the
// usage (--help, -h) or the version (--version, -V); nothing otherwise, and
// the arguments keep their meaning as magic runes.
std::optional<std::string> InformationText(const std::vector<std::string>& arguments);

}  // namespace vrisk
