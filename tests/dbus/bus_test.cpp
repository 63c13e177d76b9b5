// The D-Bus layer against a private bus and a stand-in peer (bus_peer.cpp)
// whose impostor answers and signals in the owner's place. The bus lets
// answers nobody asked for through, as a bus with a lax policy or a direct
// connection would: what keeps them out is the layer's own check.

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

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "host/dbus/bus.h"
#include "host/system.h"

namespace vrisk::host::dbus {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPeer = "test.vrisk.Peer";
constexpr const char* kPath = "/test/vrisk/Peer";
constexpr const char* kInterface = "test.vrisk.Peer";

// A program the test started, its standard output read line by line.
struct Child {
    pid_t pid = -1;
    int out = -1;

    static Child Start(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        return Child{pid, fds[0]};
    }

    // The next line it writes, within `seconds`; nullopt when none came.
    std::optional<std::string> Line(int seconds) const {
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

    void Stop() {
        if (pid > 0) {
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        pid = -1;
        out = -1;
    }
};

class DbusLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
        char dir[] = "/tmp/vrisk-dbus-test-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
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
            failure_ = "dbus-daemon printed no address within 10 s";
            return;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        peer_ = Child::Start({VRISK_BUS_PEER});
        const auto ready = peer_.Line(10);
        if (ready != "ready") failure_ = "the stand-in peer did not own " + std::string(kPeer) + " within 10 s";
    }

    static void TearDownTestSuite() {
        peer_.Stop();
        daemon_.Stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    void SetUp() override {
        if (daemon_.pid < 0) GTEST_SKIP() << "no /usr/bin/dbus-daemon to run a private bus";
        ASSERT_EQ(failure_, "");
    }

    void TearDown() override { host::SetStopCheck(nullptr); }

    static Message Echo(Bus& bus, const std::string& text) {
        Message call = bus.NewCall(kPeer, kPath, kInterface, "Echo");
        call.AppendString(text);
        return call;
    }

    static inline std::string dir_;
    static inline std::string failure_;
    static inline Child daemon_;
    static inline Child peer_;
};

// The first answer to Echo that reaches a connection without the layer's
// check (plain sd-bus): the impostor's, on this bus.
std::string FirstAnswerWithoutTheCheck() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) return "no connection";
    std::string got;
    const auto onReply = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        const char* text = nullptr;
        *static_cast<std::string*>(data) = sd_bus_message_read(m, "s", &text) >= 0 && text ? text : "an error";
        return 0;
    };
    sd_bus_call_method_async(raw, nullptr, kPeer, kPath, kInterface, "Echo", onReply, &got, "s", "real");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got.empty() && Clock::now() < deadline) {
        if (sd_bus_process(raw, nullptr) > 0) continue;
        sd_bus_wait(raw, 100000);
    }
    sd_bus_flush_close_unref(raw);
    return got;
}

TEST_F(DbusLayer, OnlyTheOwnersAnswerCounts) {
    ASSERT_EQ(FirstAnswerWithoutTheCheck(), "forged") << "the impostor's answer does not reach a plain connection: "
                                                         "this bus tests nothing";
    Bus bus;
    Message call = Echo(bus, "real");
    const auto reply = bus.Call(call, 5000, "echo");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->String(), "real");
    // And so later calls, which go to the owner found for the first.
    Message again = Echo(bus, "again");
    EXPECT_EQ(bus.Call(again, 5000, "echo")->String(), "again");
}

TEST_F(DbusLayer, OnlyTheOwnersSignalsArrive) {
    Bus bus;
    std::vector<std::string> said;
    ASSERT_TRUE(bus.OnSignal(kPeer, kPath, kInterface, "Said",
                             [&](sd_bus_message* m) {
                                 const char* text = nullptr;
                                 if (sd_bus_message_read(m, "s", &text) >= 0 && text != nullptr) said.push_back(text);
                             },
                             5000));
    Message emit = bus.NewCall(kPeer, kPath, kInterface, "Emit");
    ASSERT_TRUE(bus.Call(emit, 5000, "emit").has_value());
    // The impostor's signal went out before the owner's, and was not taken.
    bus.WaitUntil([&] { return !said.empty(); }, 5000, "the owner's signal");
    EXPECT_EQ(said, std::vector<std::string>{"real"});
}

TEST_F(DbusLayer, ErrorAnswersAreDbusErrorsWithTheirNames) {
    Bus bus;
    struct Case {
        const char* destination;
        const char* member;
        const char* name;
    };
    for (const Case& c : {Case{"test.vrisk.Nobody", "Echo", "org.freedesktop.DBus.Error.ServiceUnknown"},
                          Case{kPeer, "NoSuchMember", "org.freedesktop.DBus.Error.UnknownMethod"}}) {
        Message call = bus.NewCall(c.destination, kPath, kInterface, c.member);
        try {
            bus.Call(call, 5000, "the call");
            ADD_FAILURE() << c.destination << " " << c.member << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.name(), c.name) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("the call: ", 0), 0u) << e.what();
        }
    }
}

bool stopNow = false;
bool StopNow() { return stopNow; }

TEST_F(DbusLayer, AStopCutsAWaitShortUnlessItMustNot) {
    Bus bus;
    stopNow = true;
    host::SetStopCheck(StopNow);
    Message cut = bus.NewCall(kPeer, kPath, kInterface, "Never");
    EXPECT_FALSE(bus.Call(cut, 60000, "never").has_value());
    // Not stop-aware: bounded all the same.
    Message bounded = bus.NewCall(kPeer, kPath, kInterface, "Never");
    try {
        bus.Call(bounded, 300, "never", false);
        ADD_FAILURE() << "an answer that never comes came";
    } catch (const Error& e) {
        ADD_FAILURE() << e.what();
    } catch (const host::Error& e) {
        EXPECT_EQ(std::string(e.what()), "never: no answer within 300 ms");
    }
    stopNow = false;
}

TEST_F(DbusLayer, ACallLeftUnansweredIsTheLastOneWaitedFor) {
    Bus bus;
    Message never = bus.NewCall(kPeer, kPath, kInterface, "Never");
    EXPECT_THROW(bus.Call(never, 300, "never"), host::Error);
    // The peer answers Echo, but a desktop that left a call unanswered is
    // not waited for again: the error comes with no wait, naming the stall.
    Message echo = Echo(bus, "after");
    const auto start = Clock::now();
    try {
        bus.Call(echo, 60000, "echo");
        ADD_FAILURE() << "the call after the stall was waited for";
    } catch (const Error& e) {
        ADD_FAILURE() << e.what();
    } catch (const host::Error& e) {
        EXPECT_EQ(std::string(e.what()), "echo: not answered, as never had no answer within 300 ms");
    }
    // Answers to calls sent on are not waited for either.
    Message later = Echo(bus, "later");
    bus.CallLater(later, 60000, "echo later");
    EXPECT_FALSE(bus.AwaitLater(60000));
    // A hang, not a speed: nothing waited its 60 s.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST_F(DbusLayer, TheCloseIsBoundedWhenTheBusStopsReading) {
    auto bus = std::make_unique<Bus>();
    Message first = Echo(*bus, "first");
    ASSERT_TRUE(bus->Call(first, 5000, "echo").has_value());
    // More than any socket holds, queued while the bus daemon reads nothing.
    ASSERT_EQ(kill(daemon_.pid, SIGSTOP), 0);
    Message big = Echo(*bus, std::string(16 << 20, 'x'));
    bus->CallLater(big, 1000, "a big echo");
    const auto start = Clock::now();
    bus.reset();
    const auto took = Clock::now() - start;
    kill(daemon_.pid, SIGCONT);
    // A hang, not a speed: the close waits kCloseWithinMs at most.
    EXPECT_LT(took, std::chrono::seconds(5)) << "the close waited for a bus that reads nothing";
}

}  // namespace
}  // namespace vrisk::host::dbus
