// The keeper on Linux: the page is a sealed memfd, the parent is watched
// through a pipe whose only write end the parent holds (its end, however it
// comes, is the read end's EOF), and the keeper is /proc/self/exe started
// again, so that it is the very program its parent is (KWin grants fake
// input to a program, not to a process).

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/errors.h"
#include "host/key_keeper/companion.h"

extern char** environ;

namespace vrisk::host::key_keeper {
namespace {

// Where the keeper finds what it inherits.
constexpr int kPageFd = 3;
constexpr int kWatchFd = 4;
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

bool startsKeepers = false;

std::string Why(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

void CloseQuietly(int fd) {
    if (fd >= 0) close(fd);
}

// --- the keeper's side ---

// The page: a memfd of one page, sealed as the parent seals it, that a
// parent formatted. Mapped read-only: the keeper never writes.
const void* InheritedPage() {
    if (fcntl(kPageFd, F_GET_SEALS) != static_cast<int>(kSeals)) return nullptr;
    struct stat info {};
    if (fstat(kPageFd, &info) != 0 || info.st_size != static_cast<off_t>(kPageBytes)) return nullptr;
    void* page = mmap(nullptr, kPageBytes, PROT_READ, MAP_SHARED, kPageFd, 0);
    return page == MAP_FAILED ? nullptr : page;
}

bool InheritedWatch() {
    struct stat info {};
    return fstat(kWatchFd, &info) == 0 && S_ISFIFO(info.st_mode) &&
           (fcntl(kWatchFd, F_GETFL) & O_ACCMODE) == O_RDONLY;
}

// Blocks until the parent has gone: no process but the parent writes to
// the pipe or holds its write end.
void AwaitParentsEnd() {
    char byte = 0;
    for (;;) {
        const ssize_t n = read(kWatchFd, &byte, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

int Serve(const std::vector<std::string>& arguments, std::span<const LetGoRoutine> routines, ReportLine report) {
    const void* page = arguments.size() == 1 ? InheritedPage() : nullptr;
    const KeptKeys kept(const_cast<void*>(page));
    if (page == nullptr || !InheritedWatch() || !kept.Valid()) {
        RefuseToServe(report);
        return 2;
    }
    close_range(kWatchFd + 1, ~0u, 0);
    prctl(PR_SET_NAME, "vrisk-keeper", 0, 0, 0);
    AwaitParentsEnd();
    if (kept.AllUp() || kept.Empty()) return 0;
    // However the release goes (a display that does not answer), the keeper
    // ends within a second of its parent: SIGALRM's default action.
    itimerval deadline{};
    deadline.it_value.tv_usec = static_cast<suseconds_t>(kLetGoWithinMs) * 1000;
    setitimer(ITIMER_REAL, &deadline, nullptr);
    return LetGoOfWhatIsKept(kept, routines, report);
}

}  // namespace

std::optional<int> ServeIfKeeper(const std::vector<std::string>& arguments, std::span<const LetGoRoutine> routines,
                                 ReportLine report) {
    if (arguments.empty() || arguments.front() != kKeeperArgument) {
        startsKeepers = true;
        return std::nullopt;
    }
    return Serve(arguments, routines, report);
}

// --- the parent's side ---

Keeper::Companion::Companion() {
    if (startsKeepers) {
        const int fd = memfd_create("vrisk-kept-keys", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        void* page = MAP_FAILED;
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(kPageBytes)) == 0 && fcntl(fd, F_ADD_SEALS, kSeals) == 0)
            page = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page != MAP_FAILED) {
            page_ = page;
            pageHandle_ = fd;
            shared_ = true;
            return;
        }
        failure_ = Why("cannot make the page of the keeper of the keys", errno);
        CloseQuietly(fd);
    }
    page_ = new Page{};
}

Keeper::Companion::~Companion() {
    if (!shared_) {
        delete static_cast<Page*>(page_);
        return;
    }
    // Closing the write end is the keeper's signal; the page says the rest.
    CloseQuietly(static_cast<int>(watch_));
    watch_ = -1;
    Reap();
    munmap(page_, kPageBytes);
    close(static_cast<int>(pageHandle_));
}

void Keeper::Companion::Ensure() {
    if (!failure_.empty()) throw Error(failure_);
    if (!shared_) return;
    if (process_ > 0) {
        // A pipe whose reader has gone polls as an error on its write end.
        pollfd watch{static_cast<int>(watch_), 0, 0};
        if (poll(&watch, 1, 0) <= 0) return;
        close(static_cast<int>(watch_));
        watch_ = -1;
        Reap();
    }
    Start();
}

void Keeper::Companion::Start() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw Error(Why("cannot start the keeper of the keys", errno));
    // Copies above the two numbers the keeper gets them as, so that one
    // dup2 cannot overwrite the other's source.
    const int page = fcntl(static_cast<int>(pageHandle_), F_DUPFD_CLOEXEC, 10);
    const int watched = fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
    const int copyFailed = page < 0 || watched < 0 ? errno : 0;
    close(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, page, kPageFd);
    posix_spawn_file_actions_adddup2(&actions, watched, kWatchFd);
    // Standard error stays, for the keeper's own failures; it reads and
    // prints nothing else.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: what ends the parent's process group at once
    // (a terminal's hang-up, a job control kill of the group) leaves the
    // keeper to let go of the keys.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    char name[] = "vrisk";
    char argument[sizeof "--key-keeper"];
    std::strcpy(argument, kKeeperArgument);
    char* const argv[] = {name, argument, nullptr};
    pid_t pid = 0;
    const int failed =
        copyFailed != 0 ? copyFailed : posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    CloseQuietly(page);
    CloseQuietly(watched);
    if (failed != 0) {
        close(ends[1]);
        throw Error(Why("cannot start the keeper of the keys", failed));
    }
    process_ = pid;
    watch_ = ends[1];
}

void Keeper::Companion::Reap() {
    if (process_ <= 0) return;
    const auto pid = static_cast<pid_t>(process_);
    process_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWithinMs);
    for (;;) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vrisk::host::key_keeper
