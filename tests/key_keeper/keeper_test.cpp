// The keeper of the keys: the page's bookkeeping, and the keeper as a
// process. This test program is its own keeper (its main serves when it is
// started as one), with routines that write down what they were given
// instead of sending anything. A "parent" is a child process of the test
// that holds keys through a Keeper and is then killed or ends normally; the
// test is a subreaper, so that the keepers it leaves behind come back to it.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/key_keeper/keeper.h"

namespace {

using namespace std::chrono_literals;
using vrisk::host::key_keeper::Binding;
using vrisk::host::key_keeper::Desktop;
using vrisk::host::key_keeper::Keeper;
using vrisk::host::key_keeper::KeptKeys;
using vrisk::host::key_keeper::LetGoRoutine;

constexpr const char* kOutVariable = "VRISK_KEEPER_TEST_OUT";

// --- the keeper's routines (they run in the keeper process) ---

void WriteDown(const KeptKeys& kept) {
    std::ofstream out(std::getenv(kOutVariable));
    out << "desktop " << static_cast<unsigned>(kept.desktop()) << " device " << kept.device() << "\nheld";
    for (const auto key : kept.Held()) out << ' ' << key;
    out << "\nbound";
    for (const Binding& b : kept.Bindings()) out << ' ' << b.code << '=' << b.value;
    out << '\n';
}

[[noreturn]] void Hang(const KeptKeys&) {
    for (;;) pause();
}

void Fail(const KeptKeys&) { throw vrisk::host::Error("the display went away"); }

constexpr LetGoRoutine kRoutines[] = {
    {Desktop::X11, WriteDown}, {Desktop::Wlroots, Hang}, {Desktop::Kde, Fail}};

void ReportLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = write(2, text.data(), text.size());
}

// --- the test's side ---

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The keepers whose parent is `parent`: processes started with the keeper's argument.
std::vector<pid_t> KeepersOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = ReadFile(entry.path() / "cmdline");
        if (cmdline.find(std::string("--key-keeper") + '\0') == std::string::npos) continue;
        std::istringstream stat(ReadFile(entry.path() / "stat"));
        std::string pid, comm, state;
        pid_t ppid = 0;
        stat >> pid >> comm >> state >> ppid;
        if (ppid == parent) found.push_back(std::stoi(name));
    }
    return found;
}

// Ended, or ended and not yet reaped by its parent.
bool Gone(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
}

// How a keeper that came back to the test ended; nothing while it runs.
struct Ending {
    bool exited = false;
    int status = -1;  // the exit status, or the signal
};

std::optional<Ending> Reaped(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    return WIFEXITED(status) ? Ending{true, WEXITSTATUS(status)} : Ending{false, WTERMSIG(status)};
}

// A process that holds keys through a Keeper. `hold` runs at its start,
// each `step` when the test asks, `atEnd` before a normal end.
class Parent {
public:
    using Script = std::function<void(Keeper&)>;

    Parent(const std::filesystem::path& dir, Desktop desktop, Script hold, Script atEnd = {},
           std::vector<Script> steps = {}, bool ownGroup = false)
        : err_(dir / "stderr") {
        int ready[2], orders[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(orders, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // No gtest in here: the child's failures are its exit status.
            if (ownGroup) setpgid(0, 0);
            const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            close(ready[0]);
            close(orders[1]);
            int status = 0;
            try {
                Keeper keeper(desktop);
                hold(keeper);
                char order = 'r';
                [[maybe_unused]] ssize_t n = write(ready[1], &order, 1);
                std::size_t next = 0;
                while (read(orders[0], &order, 1) == 1 && order == 's' && next < steps.size()) {
                    steps[next++](keeper);
                    n = write(ready[1], &order, 1);
                }
                if (atEnd) atEnd(keeper);
            } catch (...) {
                status = 3;
            }
            _exit(status);
        }
        close(ready[1]);
        close(orders[0]);
        ready_ = ready[0];
        orders_ = orders[1];
        char byte = 0;
        EXPECT_EQ(read(ready_, &byte, 1), 1) << "the parent did not get ready";
    }
    ~Parent() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(ready_);
        close(orders_);
    }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;

    pid_t pid() const { return pid_; }
    std::string Errors() const { return ReadFile(err_); }

    // Its one keeper (failing when there is none, or more).
    pid_t KeeperPid() const {
        const auto keepers = KeepersOf(pid_);
        EXPECT_EQ(keepers.size(), 1u) << "keepers of the parent";
        return keepers.empty() ? -1 : keepers.front();
    }
    void Step() {
        char order = 's', byte = 0;
        ASSERT_EQ(write(orders_, &order, 1), 1);
        ASSERT_EQ(read(ready_, &byte, 1), 1) << "the parent did not finish its step";
    }
    // SIGKILL, as an out-of-memory kill or a crash ends it.
    void Kill(int signal = SIGKILL, bool group = false) {
        kill(group ? -pid_ : pid_, signal);
        Wait();
    }
    // The end of its script, as a program ends normally; its exit status.
    int End() {
        char order = 'e';
        EXPECT_EQ(write(orders_, &order, 1), 1);
        return Wait();
    }

private:
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::filesystem::path err_;
    pid_t pid_ = -1;
    int ready_ = -1, orders_ = -1;
};

class KeeperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vrisk-keeper-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        out_ = dir_ / "let-go";
        setenv(kOutVariable, out_.c_str(), 1);
    }
    void TearDown() override {
        // Whatever a case left, no keeper outlives it.
        for (const pid_t keeper : KeepersOf(getpid())) kill(keeper, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::filesystem::remove_all(dir_);
    }
    // The keeper that came back to the test ends within `limit` of its parent.
    Ending AwaitEnd(pid_t keeper, std::chrono::milliseconds limit = 1000ms) {
        std::optional<Ending> ending;
        EXPECT_TRUE(Eventually([&] { return (ending = Reaped(keeper)).has_value(); }, limit))
            << "the keeper " << keeper << " to end within " << limit.count() << " ms of its parent";
        return ending.value_or(Ending{});
    }
    std::string LetGo() const { return std::filesystem::exists(out_) ? ReadFile(out_) : "(nothing)"; }

    std::filesystem::path dir_, out_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const auto status = vrisk::host::key_keeper::ServeIfKeeper(arguments, kRoutines, ReportLine)) return *status;
    // Keepers whose parent has gone come back to the test, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// --- the page ---

struct PageMemory {
    std::array<std::uint32_t, vrisk::host::key_keeper::kPageBytes / 4> words{};
    KeptKeys kept{words.data()};
    PageMemory() { kept.Format(Desktop::X11); }
};

TEST(KeptKeysTest, AKeyIsHeldOnceAndLetGoOfOnce) {
    PageMemory page;
    page.kept.Hold(50);
    page.kept.Hold(38);
    page.kept.Hold(50);  // {SHIFT DOWN} twice, or Shift and LSHIFT on one keycode
    EXPECT_EQ(page.kept.Held(), (std::vector<std::uint32_t>{50, 38}));
    page.kept.Release(50);
    page.kept.Release(99);  // {X UP} of a key nobody held
    EXPECT_EQ(page.kept.Held(), (std::vector<std::uint32_t>{38}));
    page.kept.Release(38);
    EXPECT_TRUE(page.kept.Empty());
}

TEST(KeptKeysTest, ABindingInFlightKeepsBothMeanings) {
    PageMemory page;
    // Keycode 200 is rebound from Ω to €: until the server has the change,
    // either may be there.
    page.kept.Bind({200, 0x7d9});
    page.kept.Bind({200, 0x20ac});
    page.kept.Bind({200, 0x20ac});
    EXPECT_EQ(page.kept.Bindings(), (std::vector<Binding>{{200, 0x7d9}, {200, 0x20ac}}));
    page.kept.Unbind({200, 0x7d9});
    EXPECT_EQ(page.kept.Bindings(), (std::vector<Binding>{{200, 0x20ac}}));
    page.kept.Unbind({201, 0x20ac});
    EXPECT_EQ(page.kept.Bindings().size(), 1u);
}

TEST(KeptKeysTest, AFullPageRefusesTheNextKeyAndKeepsTheOthers) {
    PageMemory page;
    for (std::uint32_t key = 1; key <= vrisk::host::key_keeper::kKeySlots; ++key) page.kept.Hold(key);
    EXPECT_THROW(page.kept.Hold(1000), vrisk::host::Error);
    EXPECT_EQ(page.kept.Held().size(), vrisk::host::key_keeper::kKeySlots);
    page.kept.Hold(7);  // held already: no new slot needed
    for (std::uint32_t code = 1; code <= vrisk::host::key_keeper::kBindingSlots; ++code) page.kept.Bind({code, 1});
    EXPECT_THROW(page.kept.Bind({1, 2}), vrisk::host::Error);
}

TEST(KeptKeysTest, AllUpIsSaidOnlyWhenNothingIsLeftAndUnsaidByTheNextKey) {
    PageMemory page;
    EXPECT_TRUE(page.kept.Valid());
    EXPECT_FALSE(PageMemory{}.kept.AllUp());
    page.kept.Hold(50);
    page.kept.SayAllUp();
    EXPECT_FALSE(page.kept.AllUp());
    page.kept.Release(50);
    page.kept.Bind({200, 1});
    page.kept.SayAllUp();
    EXPECT_FALSE(page.kept.AllUp());
    page.kept.Unbind({200, 1});
    page.kept.SayAllUp();
    EXPECT_TRUE(page.kept.AllUp());
    // The window's Send It runs keys again in the same process.
    page.kept.Hold(38);
    EXPECT_FALSE(page.kept.AllUp());

    std::array<std::uint32_t, vrisk::host::key_keeper::kPageBytes / 4> blank{};
    EXPECT_FALSE(KeptKeys(blank.data()).Valid());
}

// --- the keeper process ---

TEST_F(KeeperProcessTest, AKilledParentsKeysAndBindingsAreLetGoOfByItsKeeper) {
    Parent parent(dir_, Desktop::X11, [](Keeper& k) {
        k.SetDevice(7);
        k.Hold(50);
        k.Hold(38);
        k.Bind({200, 0x7d9});
        k.Release(38);
    });
    const pid_t keeper = parent.KeeperPid();
    EXPECT_EQ(LetGo(), "(nothing)") << "the keeper acted while its parent ran";
    parent.Kill();
    const Ending ending = AwaitEnd(keeper);
    EXPECT_TRUE(ending.exited && ending.status == 0) << "exited " << ending.exited << ", status " << ending.status;
    EXPECT_EQ(LetGo(), "desktop 1 device 7\nheld 50\nbound 200=2009\n");
    EXPECT_EQ(parent.Errors(),
              "vrisk: vrisk ended with 1 key down and 1 key bound for characters; its keeper released them\n");
}

TEST_F(KeeperProcessTest, ANormalEndEndsTheKeeperFirstAndSendsNothing) {
    Parent parent(dir_, Desktop::X11, [](Keeper& k) { k.Hold(50); }, [](Keeper& k) { k.Release(50); });
    const pid_t keeper = parent.KeeperPid();
    EXPECT_EQ(parent.End(), 0);
    // The parent waited for it: gone, and not left to anyone else to reap.
    EXPECT_FALSE(Reaped(keeper).has_value());
    EXPECT_NE(kill(keeper, 0), 0) << "the keeper outlived a parent that ended normally";
    EXPECT_EQ(LetGo(), "(nothing)");
    EXPECT_EQ(parent.Errors(), "");
}

TEST_F(KeeperProcessTest, KeysStillDownAtANormalEndAreLetGoOfAllTheSame) {
    // A release that failed (the server refused it) leaves the key recorded.
    Parent parent(dir_, Desktop::X11, [](Keeper& k) { k.Hold(64); }, [](Keeper&) {});
    parent.KeeperPid();
    EXPECT_EQ(parent.End(), 0);
    EXPECT_EQ(LetGo(), "desktop 1 device 0\nheld 64\nbound\n");
}

TEST_F(KeeperProcessTest, AParentKilledWithNothingDownLeavesTheKeeperNothingToDo) {
    Parent parent(dir_, Desktop::X11, [](Keeper& k) {
        k.Hold(50);
        k.Release(50);
    });
    const pid_t keeper = parent.KeeperPid();
    parent.Kill();
    const Ending ending = AwaitEnd(keeper);
    EXPECT_TRUE(ending.exited && ending.status == 0);
    EXPECT_EQ(LetGo(), "(nothing)");
    EXPECT_EQ(parent.Errors(), "");
}

TEST_F(KeeperProcessTest, AKeeperSomeoneEndedIsStartedAgainAndKnowsTheKeysAlreadyDown) {
    Parent parent(dir_, Desktop::X11, [](Keeper& k) { k.Hold(50); }, {}, {[](Keeper& k) {
                      k.Ensure();  // the next key string's look
                      k.Hold(38);
                  }});
    const pid_t first = parent.KeeperPid();
    kill(first, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return Gone(first); }, 1000ms)) << "the first keeper to end";
    parent.Step();
    const pid_t second = parent.KeeperPid();
    EXPECT_NE(second, first);
    parent.Kill();
    AwaitEnd(second);
    EXPECT_EQ(LetGo(), "desktop 1 device 0\nheld 50 38\nbound\n");
}

TEST_F(KeeperProcessTest, AKillOfTheParentsWholeGroupLeavesTheKeeper) {
    // timeout -s KILL, a job's cancel: the keeper has a session of its own.
    Parent parent(dir_, Desktop::X11, [](Keeper& k) { k.Hold(50); }, {}, {}, true);
    const pid_t keeper = parent.KeeperPid();
    EXPECT_EQ(getsid(keeper), keeper);
    parent.Kill(SIGKILL, true);
    AwaitEnd(keeper);
    EXPECT_EQ(LetGo(), "desktop 1 device 0\nheld 50\nbound\n");
}

TEST_F(KeeperProcessTest, AKeeperWhoseReleaseHangsEndsWithinASecond) {
    Parent parent(dir_, Desktop::Wlroots, [](Keeper& k) { k.Hold(30); });
    const pid_t keeper = parent.KeeperPid();
    parent.Kill();
    const Ending ending = AwaitEnd(keeper);
    EXPECT_FALSE(ending.exited);
    EXPECT_EQ(ending.status, SIGALRM);
}

TEST_F(KeeperProcessTest, AReleaseThatFailsIsReportedOnStandardError) {
    Parent parent(dir_, Desktop::Kde, [](Keeper& k) { k.Hold(30); });
    const pid_t keeper = parent.KeeperPid();
    parent.Kill();
    const Ending ending = AwaitEnd(keeper);
    EXPECT_TRUE(ending.exited && ending.status == 1);
    EXPECT_EQ(parent.Errors(), "vrisk: could not let go of the keys vrisk held: the display went away\n");
}

TEST_F(KeeperProcessTest, TheKeeperHoldsOnlyWhatItWasGiven) {
    // A descriptor the parent leaves open to children (a pipe someone
    // waits on for its end) does not stay open in the keeper.
    int leaked[2];
    ASSERT_EQ(pipe(leaked), 0);
    Parent parent(dir_, Desktop::X11, [](Keeper& k) { k.Hold(50); });
    close(leaked[0]);
    close(leaked[1]);
    const pid_t keeper = parent.KeeperPid();
    const std::string fdDir = "/proc/" + std::to_string(keeper) + "/fd";
    std::vector<std::string> fds;
    const auto onlyItsOwn = [&] {
        fds.clear();
        for (const auto& fd : std::filesystem::directory_iterator(fdDir)) fds.push_back(fd.path().filename());
        std::sort(fds.begin(), fds.end());
        return fds == std::vector<std::string>{"0", "1", "2", "3", "4"};
    };
    // It closes what it does not need as it starts.
    EXPECT_TRUE(Eventually(onlyItsOwn, 5000ms)) << "the keeper to hold only descriptors 0 to 4; it holds "
                                                << ::testing::PrintToString(fds);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(keeper) + "/fd/0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(keeper) + "/fd/1"), "/dev/null");
}

TEST_F(KeeperProcessTest, StartedByAnythingButAParentWithAPageItRefuses) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool givePage, giveWatch, sealPage;
    };
    const Case cases[] = {
        {"nothing inherited", {"--key-keeper"}, false, false, false},
        {"a page without its seals", {"--key-keeper"}, true, true, false},
        {"a page and no watch", {"--key-keeper"}, true, false, true},
        {"an argument more", {"--key-keeper", "x"}, true, true, true},
        {"a blank page", {"--key-keeper"}, true, true, true},
    };
    for (const Case& c : cases) {
        const std::filesystem::path err = dir_ / "refusal";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = memfd_create("not-a-page", MFD_ALLOW_SEALING);
            [[maybe_unused]] const int truncated = ftruncate(fd, vrisk::host::key_keeper::kPageBytes);
            if (c.sealPage) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
            int ends[2];
            [[maybe_unused]] const int piped = pipe(ends);
            if (c.givePage) dup2(fd, 3);
            else close(3);
            if (c.giveWatch) dup2(ends[0], 4);
            else close(4);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(errFd, 2);
            std::vector<char*> argv{const_cast<char*>("vrisk")};
            for (const std::string& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
            _exit(127);
        }
        int status = 0;
        ASSERT_TRUE(Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000ms))
            << c.what << ": the refused keeper to end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.what;
        EXPECT_EQ(ReadFile(err), "vrisk: --key-keeper is for vrisk's own use\n") << c.what;
    }
}

}  // namespace
