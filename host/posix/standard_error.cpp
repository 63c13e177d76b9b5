#include "host/posix/standard_error.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vrisk::host {

void WriteLineToStandardError(const std::string& line) noexcept {
    if (fcntl(STDERR_FILENO, F_GETFD) == -1) return;  // none: started with it closed
    std::string text = line;
    text += '\n';
    // One write where it fits, so lines of two processes do not interleave.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a closed pipe: nobody reads it
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace vrisk::host
