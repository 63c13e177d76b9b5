#pragma once
// Writing the whole of a buffer to a file descriptor, as the Linux back
// ends write their files and standard error.

#include <cstddef>

namespace vrisk::host {

// Writes `size` bytes from `data` to `fd`, again after an interruption or a
// short write: 0 once all are written, else the errno of the failure (EIO
// for a write that took nothing). Never throws.
int WriteAll(int fd, const char* data, std::size_t size) noexcept;

}  // namespace vrisk::host
