#include "host/kde/kwin_scripting.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/dbus/bus.h"
#include "host/errors.h"
#include "host/kde/window_report.h"
#include "host/posix/write_all.h"
#include "host/system.h"

namespace vrisk::host::kde {
namespace {

constexpr dbus::Object kScripting{"org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting"};

// KWin answers in milliseconds; this long means it is stuck.
constexpr std::uint32_t kCallWithinMs = 2000;
// Unloading at the end is not cut short by a stop, but neither may it hold
// the end up for long.
constexpr std::uint32_t kUnloadWithinMs = 1000;
// Another script can hold the D-Bus path a new script should get (KWin
// numbers them by their count); each attempt that was not run stays loaded,
// inert, until the end, so the next one is numbered past it.
constexpr int kRunAttempts = 3;

std::string Hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// A token nobody else can guess: the calls that carry it are our scripts'.
std::string RandomToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw host::Error(std::string("cannot make a random token: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    return Hex(bytes, sizeof bytes);
}

bool NoSuchObject(const dbus::Error& error) {
    return error.name() == "org.freedesktop.DBus.Error.UnknownObject" ||
           error.name() == "org.freedesktop.DBus.Error.UnknownMethod";
}

}  // namespace

KWinScripting::KWinScripting(dbus::Bus& bus) : bus_(bus) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    if (runtime == nullptr || runtime[0] != '/' || stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode))
        throw host::Error("XDG_RUNTIME_DIR names no directory: vrisk has nowhere private to write its KWin scripts");
    directory_ = runtime;
    try {
        // Calls to KWin go to this connection from now on.
        const auto owner = bus_.OwnerOf(kScripting.service, kCallWithinMs);
        if (!owner) throw host::Error("stopped while looking for KWin on the D-Bus session bus");
        kwinName_ = *owner;
    } catch (const dbus::Error&) {
        throw host::Error("KWin is not on the D-Bus session bus (org.kde.KWin has no owner)");
    }
    try {
        bus_.Call(kScripting, "isScriptLoaded", {"vrisk"}, kCallWithinMs);
    } catch (const dbus::Error& error) {
        throw host::Error(std::string("KWin offers no scripting on D-Bus: ") + error.what());
    }
    bus_.Export(kReportPath, kReportInterface,
                [this](const std::string& sender, const std::string& member,
                       const std::optional<std::vector<std::string>>& arguments) { OnCall(sender, member, arguments); });
}

KWinScripting::~KWinScripting() {
    // Unload takes each off the list: the walk is over a copy.
    const std::vector<std::string> loaded(loaded_.rbegin(), loaded_.rend());
    for (const std::string& plugin : loaded) Unload(plugin, false);
    loaded_.clear();
    for (const std::string& path : std::vector<std::string>(files_)) RemoveFile(path);
}

void KWinScripting::OnCall(const std::string& sender, const std::string& member,
                           const std::optional<std::vector<std::string>>& arguments) {
    // Anyone on the bus can call us: only KWin, with a script's token, counts.
    if (sender != kwinName_ || !arguments || arguments->size() != 2) return;
    const std::string& nonce = (*arguments)[0];
    if (member == kWindowsMember && !watcherNonce_.empty() && nonce == watcherNonce_) {
        if (const auto report = ParseWindowReport((*arguments)[1])) {
            windows_.Take(*report);
            watcherReported_ = true;
        }
    } else if (member == kDoneMember && !commandNonce_.empty() && nonce == commandNonce_) {
        commandDone_ = (*arguments)[1] == "yes";
    }
}

ScriptAddress KWinScripting::NewAddress() {
    return ScriptAddress{bus_.UniqueName(),
                         "vrisk-" + std::to_string(getpid()) + "-" + std::to_string(++counter_), RandomToken()};
}

std::string KWinScripting::WriteFile(const std::string& text) {
    std::string path = directory_ + "/vrisk-kwin-XXXXXX";
    // mkstemp makes it ours alone (0600), under a name nobody chose before.
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw host::Error("cannot write vrisk's KWin script in " + directory_ + ": " + std::strerror(errno));
    files_.push_back(path);
    if (const int error = WriteAll(fd, text.data(), text.size()); error != 0) {
        close(fd);
        RemoveFile(path);
        throw host::Error("cannot write vrisk's KWin script " + path + ": " + std::strerror(error));
    }
    if (close(fd) != 0) {
        const int error = errno;
        RemoveFile(path);
        throw host::Error("cannot write vrisk's KWin script " + path + ": " + std::strerror(error));
    }
    return path;
}

void KWinScripting::RemoveFile(const std::string& path) noexcept {
    unlink(path.c_str());
    std::erase(files_, path);
}

bool KWinScripting::Unload(const std::string& plugin, bool stopAware) noexcept {
    try {
        const auto reply = bus_.Call(kScripting, "unloadScript", {plugin}, kUnloadWithinMs, stopAware);
        if (!reply) return false;  // stopped first: tried again at the end
        std::erase(loaded_, plugin);
        return reply->Bool();
    } catch (...) {
        // KWin has gone (its scripts with it) or does not answer.
        std::erase(loaded_, plugin);
        return false;
    }
}

bool KWinScripting::Sync(const std::string& plugin, std::uint32_t limitMs) {
    // KWin answers after it has sent every message before: a script's calls
    // from before this one have been read when the answer is.
    const auto reply = bus_.Call(kScripting, "isScriptLoaded", {plugin}, limitMs);
    return reply && reply->Bool();
}

bool KWinScripting::Run(std::int32_t id, std::uint32_t limitMs) {
    // KWin 5 offers a script at /<id>, KWin 6 at /Scripting/Script<id>.
    const std::string number = std::to_string(id);
    for (const char* prefix : {"/", "/Scripting/Script"}) {
        const std::string path = prefix + number;
        try {
            bus_.Call(dbus::Object{kScripting.service, path.c_str(), "org.kde.kwin.Script"}, "run", {}, limitMs);
            return true;
        } catch (const dbus::Error& error) {
            if (!NoSuchObject(error)) throw;
        }
    }
    return false;
}

std::optional<std::string> KWinScripting::LoadAndRun(const std::function<std::string(const ScriptAddress&)>& text,
                                                     const ScriptAddress& address, const std::function<bool()>& ran,
                                                     std::uint32_t limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const auto left = [&]() -> std::uint32_t {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (ms <= 0) throw host::Error("KWin did not run vrisk's script within " + std::to_string(limitMs) + " ms");
        return static_cast<std::uint32_t>(ms);
    };
    ScriptAddress attempt = address;
    for (int n = 1;; ++n) {
        const std::string path = WriteFile(text(attempt));
        // Read by KWin when it runs the script: not needed after that.
        struct Remove {
            KWinScripting& self;
            const std::string& path;
            ~Remove() { self.RemoveFile(path); }
        } remove{*this, path};
        // Counted as loaded before it is: a stop may cut the wait for
        // KWin's answer short, and then only the unload at the end is left.
        loaded_.push_back(attempt.plugin);
        const auto loaded = bus_.Call(kScripting, "loadScript", {path, attempt.plugin}, left());
        if (!loaded) return std::nullopt;
        const std::int32_t id = loaded->Int();
        if (id < 0) {
            std::erase(loaded_, attempt.plugin);  // another's, not ours to unload
            throw host::Error("KWin would not load vrisk's script " + attempt.plugin +
                              ": a script of that name is loaded");
        }
        // Its calls come before the answer to run; one more round trip makes
        // sure of it.
        if (Run(id, left()) && !ran()) Sync(attempt.plugin, left());
        if (ran()) return attempt.plugin;
        if (host::StopWanted()) return std::nullopt;
        if (n == kRunAttempts)
            throw host::Error("KWin did not run vrisk's script (" + std::to_string(n) +
                              " attempts; KWin's own messages, kwin_scripting, may say why)");
        // Left loaded, inert, it makes the next one numbered past it.
        attempt.plugin = NewAddress().plugin;
    }
}

void KWinScripting::EnsureWatcher() {
    if (!watcherPlugin_.empty()) return;
    const ScriptAddress address = NewAddress();
    watcherNonce_ = address.nonce;
    watcherReported_ = false;
    windows_.NewReporter();
    const auto ran = LoadAndRun(WatcherScript, address, [this] { return watcherReported_; }, kCallWithinMs);
    if (ran) watcherPlugin_ = *ran;
}

const KWinWindows& KWinScripting::Windows() {
    EnsureWatcher();
    if (!watcherPlugin_.empty() && !Sync(watcherPlugin_, kCallWithinMs) && !host::StopWanted()) {
        // Someone unloaded it: a new one reports from now on.
        std::erase(loaded_, watcherPlugin_);
        watcherPlugin_.clear();
        EnsureWatcher();
    }
    return windows_;
}

const KWinWindows& KWinScripting::WindowsAsRead() {
    bus_.Drain();
    return windows_;
}

bool KWinScripting::Command(WindowCommand command, WindowId window, std::uint32_t limitMs) {
    const std::string uuid = windows_.UuidOf(window);
    if (uuid.empty()) return false;
    const ScriptAddress address = NewAddress();
    commandNonce_ = address.nonce;
    commandDone_.reset();
    struct Forget {
        std::string& nonce;
        ~Forget() { nonce.clear(); }
    } forget{commandNonce_};
    const auto ran = LoadAndRun([&](const ScriptAddress& a) { return CommandScript(a, command, uuid); }, address,
                                [this] { return commandDone_.has_value(); }, limitMs);
    // Done with: it goes at once.
    if (ran) Unload(*ran, false);
    return ran && commandDone_.value_or(false);
}

}  // namespace vrisk::host::kde
