#include "host/gnome/restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/errors.h"

namespace vrisk::host::gnome {
namespace {

// A portal's token is a short text (a UUID); anything far longer is no token.
constexpr std::size_t kLongestToken = 4096;

std::string Words() { return std::strerror(errno); }

std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes the directory and those above it that are missing; only the last,
// vrisk's own, gets mode 0700.
void MakeDirectories(const std::string& dir, bool own) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw host::Error(dir + " is not a directory");
        return;
    }
    if (dir != "/") MakeDirectories(Parent(dir), false);
    if (mkdir(dir.c_str(), own ? 0700 : 0755) != 0 && errno != EEXIST)
        throw host::Error("cannot make " + dir + ": " + Words());
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string RestoreTokenPath(const std::string& name) {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/vrisk/" + name;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/vrisk/" + name;
    return {};
}

std::optional<std::string> ReadRestoreToken(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string token;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) <= kLongestToken;
    if (ok) {
        token.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < token.size()) {
            const ssize_t n = read(fd, token.data() + done, token.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    if (!ok) return std::nullopt;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (token.empty() || token.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return std::nullopt;
    return token;
}

void StoreRestoreToken(const std::string& path, const std::string& token) {
    if (path.empty()) throw host::Error("no place to keep the portal's token (neither XDG_STATE_HOME nor HOME is set)");
    if (token.empty() || token.size() > kLongestToken || token.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        throw host::Error("the portal's token is no text vrisk can keep");
    MakeDirectories(Parent(path), true);
    // Written beside it under another name, then put in its place at once.
    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw host::Error("cannot write " + temporary + ": " + Words());
    // The mode asked for at open is cut by the umask; this is what it must be.
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, token + "\n") && fsync(fd) == 0;
    const std::string why = written ? std::string() : Words();
    if (close(fd) != 0 || !written) {
        unlink(temporary.c_str());
        throw host::Error("cannot write " + temporary + ": " + (why.empty() ? Words() : why));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string words = Words();
        unlink(temporary.c_str());
        throw host::Error("cannot put the token in " + path + ": " + words);
    }
}

void ForgetRestoreToken(const std::string& path) noexcept {
    if (!path.empty()) unlink(path.c_str());
}

}  // namespace vrisk::host::gnome
