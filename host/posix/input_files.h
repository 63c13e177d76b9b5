#pragma once
// Standard input and files on POSIX systems: read with poll, so that a wait
// for a pipe lasts no longer than it is asked to.

#include <memory>
#include <string>

#include "host/input_files.h"

namespace vrisk::host {

class PosixInputFiles final : public InputFiles {
public:
    std::unique_ptr<InputStream> Open(const std::string& path) override;
    std::unique_ptr<InputStream> StandardInput() override;
};

}  // namespace vrisk::host
