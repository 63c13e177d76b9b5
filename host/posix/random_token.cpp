#include "host/posix/random_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/errors.h"

namespace vrisk::host {
namespace {

// Fills `out` from /dev/urandom: where getrandom is missing (an old kernel,
// a filter that refuses the call) or its pool is not ready yet.
bool FromDevice(unsigned char* out, std::size_t n) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    return got == n;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // Never waits: before the pool is ready (early boot) the device's
        // bytes are taken instead.
        const ssize_t n = getrandom(random.data() + got, bytes - got, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int why = n < 0 ? errno : EIO;
            if (!FromDevice(random.data() + got, bytes - got))
                throw host::Error(std::string("cannot make a random token: ") + std::strerror(why));
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (const unsigned char b : random) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

}  // namespace vrisk::host
