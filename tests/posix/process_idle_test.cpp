// Telling a process that has gone back to waiting from one that is running
// or ready to run, from what /proc shows of its threads.

#include "host/posix/process_idle.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/system.h"

namespace vrisk::host {
namespace {

using std::chrono::milliseconds;

// Each case pairs a thread's stat line with its schedstat text: the letter after the name gives
// runnable (R only), and the third schedstat number gives runs, so "1041 290 17" yields 17.
TEST(ProcessIdle, ReadsTheStateAndTheTimesOnACpuOfAThread) {
    struct Case {
        const char* what;
        const char* stat;
        const char* schedstat;
        std::optional<ProcessActivity> want;
    };
    const Case cases[] = {
        {"sleeping", "4242 (xterm) S 1 4242 4242 0 -1", "1041 290 17\n", ProcessActivity{false, 17}},
        {"running or ready to run", "4242 (xterm) R 1 4242", "1041 290 18\n", ProcessActivity{true, 18}},
        {"waiting on a disk", "4242 (xterm) D 1 4242", "5 6 7\n", ProcessActivity{false, 7}},
        {"a name with spaces and parentheses", "77 (Web (Content) R) S 1 77", "1 2 3\n", ProcessActivity{false, 3}},
        {"no name", "77 S 1 77", "1 2 3\n", std::nullopt},
        {"nothing after the name", "77 (sh)", "1 2 3\n", std::nullopt},
        {"no scheduler counts", "77 (sh) S 1", "", std::nullopt},
        {"two counts only", "77 (sh) S 1", "1 2\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ParseThreadActivity(c.stat, c.schedstat);
        // A parse that should fail must return nothing, and one that should succeed must return a
        // value; the fields are compared only when both hold one.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->runnable, c.want->runnable) << c.what;
        EXPECT_EQ(got->runs, c.want->runs) << c.what;
    }
}

// A child process that waits for a signal, or one that never stops running;
// killed with the test.
class Child {
public:
    enum Kind { Waiting, Spinning };
    // After fork the child (pid 0) never returns from this constructor: it loops forever, so only
    // the parent goes on with the test. A failed fork leaves -1, which started() reports.
    explicit Child(Kind kind) : pid_(fork()) {
        if (pid_ != 0) return;
        if (kind == Waiting)
            for (;;) pause();
        // volatile keeps the compiler from dropping the loop, so the child really keeps a CPU
        // busy.
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
    }
    ~Child() {
        if (pid_ <= 0) return;
        // The child is killed and then reaped, so no zombie is left for a later test's /proc
        // reads.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Copying is barred so that only one object kills and reaps a given pid.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_;
};

constexpr milliseconds kQuiet{30};
// Far beyond what a loaded machine takes to put a waiting child to sleep.
constexpr milliseconds kLimit{20000};

TEST(ProcessIdle, AProcessWaitingForASignalIsIdle) {
    const Child child(Child::Waiting);
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(WaitUntilProcessIdle(child.pid(), std::nullopt, kQuiet, kLimit));
    const auto activity = ReadProcessActivity(child.pid());
    ASSERT_TRUE(activity.has_value());
    EXPECT_FALSE(activity->runnable);
}

TEST(ProcessIdle, AProcessThatKeepsRunningIsNeverIdle) {
    const Child child(Child::Spinning);
    ASSERT_TRUE(child.started());
    EXPECT_FALSE(WaitUntilProcessIdle(child.pid(), std::nullopt, kQuiet, milliseconds(300)));
}

TEST(ProcessIdle, AProcessWhoseServerIsBusyIsNotIdle) {
    const Child target(Child::Waiting);
    const Child server(Child::Spinning);
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(server.started());
    EXPECT_TRUE(WaitUntilProcessIdle(target.pid(), std::nullopt, kQuiet, kLimit));
    // The target sleeps, yet a spinning server passed as the second argument keeps it from
    // counting as idle within 300 ms.
    EXPECT_FALSE(WaitUntilProcessIdle(target.pid(), server.pid(), kQuiet, milliseconds(300)));
    // A server that cannot be read holds nothing up.
    EXPECT_TRUE(WaitUntilProcessIdle(target.pid(), 0x7fffffffu, kQuiet, kLimit));
}

TEST(ProcessIdle, NoSuchProcessAndOurOwnAreNeverIdle) {
    // Above any pid_max.
    EXPECT_FALSE(ReadProcessActivity(0x7fffffffu).has_value());
    // A pid above any pid_max cannot be read, so the wait reports false rather than idle.
    EXPECT_FALSE(WaitUntilProcessIdle(0x7fffffffu, std::nullopt, kQuiet, kLimit));
    EXPECT_FALSE(WaitUntilProcessIdle(static_cast<std::uint32_t>(getpid()), std::nullopt, kQuiet, kLimit));
}

TEST(ProcessIdle, AStopEndsTheWait) {
    const Child child(Child::Waiting);
    ASSERT_TRUE(child.started());
    // A stop check that is already true ends the wait with false, even for a child that does
    // sleep.
    SetStopCheck([] { return true; });
    const bool idle = WaitUntilProcessIdle(child.pid(), std::nullopt, kQuiet, kLimit);
    // The check is cleared before the result is tested, so it cannot carry over into the tests
    // that follow.
    SetStopCheck(nullptr);
    EXPECT_FALSE(idle);
}

}  // namespace
}  // namespace vrisk::host
