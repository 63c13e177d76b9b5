#pragma once
// The program's version, from the project's one version number (CMake's).

namespace vrisk {

extern const char* const Version;

}  // namespace vrisk
