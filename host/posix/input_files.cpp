#include "host/posix/input_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/errors.h"

namespace vrisk::host {
namespace {

std::string SystemWords(int error) { return std::strerror(error); }

class FdStream final : public InputStream {
public:
    FdStream(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(std::move(name)) {}
    ~FdStream() override {
        if (owned_) ::close(fd_);
    }
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    Status Read(char* buffer, std::size_t size, std::uint32_t waitMs, std::size_t& got) override {
        got = 0;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(waitMs));
        if (ready < 0) {
            if (errno == EINTR) return Status::Waiting;  // a signal: the caller looks for a stop
            throw Error("cannot wait for " + name_ + ": " + SystemWords(errno));
        }
        if (ready == 0) return Status::Waiting;
        const ssize_t n = ::read(fd_, buffer, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return Status::Waiting;
            throw Error("cannot read " + name_ + ": " + SystemWords(errno));
        }
        if (n == 0) return Status::End;
        got = static_cast<std::size_t>(n);
        return Status::Data;
    }

    bool Rewind() override {
        struct stat st{};
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_SET) == 0;
    }

private:
    int fd_;
    bool owned_;
    std::string name_;
};

}  // namespace

std::unique_ptr<InputStream> PosixInputFiles::Open(const std::string& path) {
    // Not blocking in open: a FIFO with no writer yet would hold it up for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Error("cannot open " + path + ": " + SystemWords(errno));
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Error("cannot read " + path + ": " + SystemWords(EISDIR));
    }
    return std::make_unique<FdStream>(fd, true, path);
}

std::unique_ptr<InputStream> PosixInputFiles::StandardInput() {
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) throw Error("there is no standard input");
    return std::make_unique<FdStream>(STDIN_FILENO, false, "standard input");
}

}  // namespace vrisk::host
