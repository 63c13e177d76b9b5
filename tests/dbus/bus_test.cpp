// The D-Bus layer against a private bus (tests/dbus/private_bus.h) and a
// stand-in peer (bus_peer.cpp) whose impostor answers and signals in the
// owner's place.

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "host/dbus/bus.h"
#include "host/errors.h"
#include "host/system.h"
#include "tests/dbus/private_bus.h"

namespace vrisk::host::dbus {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPeer = "test.vrisk.Peer";
constexpr const char* kPath = "/test/vrisk/Peer";
constexpr const char* kInterface = "test.vrisk.Peer";

using tests::Child;

class DbusLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!bus_.Start(failure_)) return;
        started_ = true;
        peer_ = Child::Start({VRISK_BUS_PEER});
        const auto ready = peer_.Line(10);
        if (ready != "ready") failure_ = "the stand-in peer did not own " + std::string(kPeer) + " within 10 s";
    }

    static void TearDownTestSuite() {
        peer_.Stop();
        bus_.Stop();
    }

    void SetUp() override {
        if (!started_ && failure_.empty()) GTEST_SKIP() << "no /usr/bin/dbus-daemon to run a private bus";
        ASSERT_EQ(failure_, "");
    }

    void TearDown() override { host::SetStopCheck(nullptr); }

    static Message Echo(Bus& bus, const std::string& text) {
        Message call = bus.NewCall(kPeer, kPath, kInterface, "Echo");
        call.AppendString(text);
        return call;
    }

    static inline tests::PrivateBus bus_;
    static inline bool started_ = false;
    static inline std::string failure_;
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

// A pinned name goes to its connection whoever holds it, and stays there
// even once the bus has said that connection is not there: the name's
// owner, which would answer, is never asked.
TEST_F(DbusLayer, APinnedNameGoesToItsConnectionOnly) {
    Bus bus;
    const auto peer = bus.OwnerOf(kPeer, 5000);
    ASSERT_TRUE(peer.has_value());
    bus.Pin("test.vrisk.Elsewhere", *peer);
    Message elsewhere = bus.NewCall("test.vrisk.Elsewhere", kPath, kInterface, "Echo");
    elsewhere.AppendString("real");
    EXPECT_EQ(bus.Call(elsewhere, 5000, "echo")->String(), "real");

    Bus pinned;
    pinned.Pin(kPeer, ":1.99999");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Message call = Echo(pinned, "real");
        try {
            const auto reply = pinned.Call(call, 5000, "echo");
            ADD_FAILURE() << "attempt " << attempt << ": answered " << (reply ? reply->String() : "nothing");
        } catch (const host::DesktopFailed& e) {
            // The connection it is pinned to is not there: the peer left.
            EXPECT_NE(std::string(e.what()).find("has left the D-Bus session bus"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(pinned.OwnerOf(kPeer, 5000), std::optional<std::string>(":1.99999"));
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
    ASSERT_EQ(kill(bus_.daemon().pid, SIGSTOP), 0);
    Message big = Echo(*bus, std::string(16 << 20, 'x'));
    bus->CallLater(big, 1000, "a big echo");
    const auto start = Clock::now();
    bus.reset();
    const auto took = Clock::now() - start;
    kill(bus_.daemon().pid, SIGCONT);
    // A hang, not a speed: the close waits kCloseWithinMs at most.
    EXPECT_LT(took, std::chrono::seconds(5)) << "the close waited for a bus that reads nothing";
}

}  // namespace
}  // namespace vrisk::host::dbus
