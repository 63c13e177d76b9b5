#pragma once
// A private dbus-daemon for the tests of what speaks D-Bus, and the
// stand-in programs they start on it, read line by line. The bus lets
// answers nobody asked for through, as a bus with a lax policy or a direct
// connection would: what keeps them out is vrisk's own check.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vrisk::tests {

// A program the test started: its standard output read line by line, its
// standard input written to.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int in = -1;

    static Child Start(const std::vector<std::string>& argv) {
        int outs[2];
        int ins[2];
        if (pipe2(outs, O_CLOEXEC) != 0) return {};
        if (pipe2(ins, O_CLOEXEC) != 0) {
            close(outs[0]);
            close(outs[1]);
            return {};
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(outs[1], STDOUT_FILENO);
            dup2(ins[0], STDIN_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(outs[1]);
        close(ins[0]);
        return Child{pid, outs[0], ins[1]};
    }

    // The next line it writes, within `seconds`; nullopt when none came.
    std::optional<std::string> Line(int seconds) const {
        using Clock = std::chrono::steady_clock;
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            pollfd p{out, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
            char c = 0;
            if (read(out, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    bool Say(const std::string& line) const {
        const std::string text = line + "\n";
        return in >= 0 && write(in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Ends it, and gives the lines it wrote that were not read yet.
    std::vector<std::string> StopAndRead() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        std::vector<std::string> lines;
        std::string line;
        char c = 0;
        while (out >= 0 && read(out, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        Stop();
        return lines;
    }

    void Stop() {
        if (pid > 0) {
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        if (in >= 0) close(in);
        pid = -1;
        out = -1;
        in = -1;
    }
};

// A dbus-daemon of its own, whose address is put in DBUS_SESSION_BUS_ADDRESS.
class PrivateBus {
public:
    // Starts it; false with `failure` saying why not, or with no failure
    // when the machine has no dbus-daemon (the tests then skip).
    bool Start(std::string& failure) {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) return false;
        char dir[] = "/tmp/vrisk-dbus-test-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            failure = "cannot make a directory for the bus";
            return false;
        }
        dir_ = dir;
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << dir_ << R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow send_requested_reply="false" send_type="method_return"/>
    <allow receive_requested_reply="false" receive_type="method_return"/>
  </policy>
</busconfig>
)";
        daemon_ = Child::Start({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
        const auto address = daemon_.Line(10);
        if (!address) {
            failure = "dbus-daemon printed no address within 10 s";
            return false;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        return true;
    }

    void Stop() {
        daemon_.Stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        dir_.clear();
    }

    Child& daemon() { return daemon_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    Child daemon_;
};

}  // namespace vrisk::tests
