#include "host/posix/standard_error.h"

#include "host/posix/write_all.h"

#include <fcntl.h>
#include <unistd.h>

namespace vrisk::host {

void WriteLineToStandardError(const std::string& line) noexcept {
    if (fcntl(STDERR_FILENO, F_GETFD) == -1) return;  // none: started with it closed
    std::string text = line;
    text += '\n';
    // One write where it fits, so lines of two processes do not interleave;
    // a closed pipe is nobody's to read.
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace vrisk::host
