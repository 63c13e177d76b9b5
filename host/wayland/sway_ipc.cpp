#include "host/wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/system.h"

namespace vrisk::host::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// i3's IPC header, which sway keeps: magic, payload length, message type,
// both in the machine's byte order.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
constexpr std::uint32_t kGetTree = 4;
// A tree of a few hundred windows is well under a megabyte.
constexpr std::uint32_t kAnswerLimit = 64u << 20;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for the socket (at most until `deadline`, looking at StopWanted);
// false when the time is up or the program is being stopped.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        if (host::StopWanted()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, host::kStopCheckMs)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool SendAll(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!WaitFor(fd, POLLIN, deadline)) return false;
        const ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> SwayGetTree(const std::string& socketPath, std::uint32_t limitMs) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return std::nullopt;
    // A local socket connects at once or not at all.
    if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;

    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    char header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    const std::uint32_t request[2] = {0, kGetTree};
    std::memcpy(header + sizeof kMagic, request, sizeof request);
    if (!SendAll(socket.fd(), header, sizeof header, deadline)) return std::nullopt;

    if (!ReceiveAll(socket.fd(), header, sizeof header, deadline)) return std::nullopt;
    std::uint32_t answer[2];
    std::memcpy(answer, header + sizeof kMagic, sizeof answer);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || answer[1] != kGetTree || answer[0] > kAnswerLimit)
        return std::nullopt;
    std::string payload(answer[0], '\0');
    if (!ReceiveAll(socket.fd(), payload.data(), payload.size(), deadline)) return std::nullopt;
    return payload;
}

}  // namespace vrisk::host::wayland
