#include "host/posix/stop_signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "host/errors.h"

namespace vrisk::host {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t pending = 0;
int wakeRead = -1;
int wakeWrite = -1;
struct sigaction previous[std::size(kSignals)];
struct sigaction previousPipe;

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    pending = 1;
    const char byte = 1;
    // A full pipe already wakes the reader; nothing else is safe here.
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    if (wakeRead != -1) throw Error("the stop signals are handled already");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw Error("cannot make a pipe for signals");
    wakeRead = fds[0];
    wakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
    pending = 0;
}

int StopSignals::fd() const { return wakeRead; }

bool StopSignals::Take() {
    if (pending == 0) return false;
    pending = 0;
    char buffer[64];
    while (read(wakeRead, buffer, sizeof buffer) > 0) {
    }
    return true;
}

}  // namespace vrisk::host
