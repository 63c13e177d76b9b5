#pragma once
// Standard input and files on Windows: paths in UTF-16, and pipes read by a
// thread of their own, so that a wait for one lasts no longer than it is
// asked to (Wine cannot peek into a pipe it was given by Linux).

#include <memory>
#include <string>

#include "host/input_files.h"

namespace vrisk::host::win32 {

class Win32InputFiles final : public InputFiles {
public:
    std::unique_ptr<InputStream> Open(const std::string& path) override;
    std::unique_ptr<InputStream> StandardInput() override;
};

}  // namespace vrisk::host::win32
