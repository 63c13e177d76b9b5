// The GNOME back end's peers as a program on the bus can fake them: on a
// private bus (tests/dbus/private_bus.h), stand-ins (stand_in.py) for GNOME
// Shell with vrisk's extension, for another program that holds the
// extension's name first, and for the remote-desktop portal with an
// impostor that answers every request first. vrisk takes answers from the
// shell and the portal only, and says so when another holds the name.

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/dbus/bus.h"
#include "host/gnome/portal_remote_desktop.h"
#include "host/gnome/shell_extension.h"
#include "host/system.h"
#include "tests/dbus/private_bus.h"

namespace vrisk::host::gnome {
namespace {

using tests::Child;

// Whether `token` is one of PortalToken's for one of `kinds`: "vrisk_",
// the kind, "_" and 32 lower-case hexadecimal digits.
bool IsPortalToken(const std::string& token, std::initializer_list<const char*> kinds) {
    for (const char* kind : kinds) {
        const std::string prefix = std::string("vrisk_") + kind + "_";
        if (token.size() == prefix.size() + 32 && token.rfind(prefix, 0) == 0 &&
            token.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos)
            return true;
    }
    return false;
}

class GnomeBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gio\", \"2.0\")' 2>/dev/null") != 0) {
            skip_ = "no /usr/bin/python3 with GLib's bindings (python3-gi) for the stand-ins";
            return;
        }
        if (!bus_.Start(failure_) && failure_.empty()) skip_ = "no /usr/bin/dbus-daemon to run a private bus";
    }
    static void TearDownTestSuite() { bus_.Stop(); }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_EQ(failure_, "");
    }
    void TearDown() override {
        for (Child& c : started_) c.Stop();
        started_.clear();
    }

    // Starts a stand-in and waits until it holds its names: its unique name.
    std::string Start(const std::vector<std::string>& arguments, Child** started = nullptr) {
        std::vector<std::string> argv{"/usr/bin/python3", VRISK_STAND_IN};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        started_.push_back(Child::Start(argv));
        if (started != nullptr) *started = &started_.back();
        const auto ready = started_.back().Line(15);
        if (!ready || ready->rfind("ready ", 0) != 0) {
            ADD_FAILURE() << "the stand-in " << arguments[0] << " did not hold its names within 15 s";
            return "";
        }
        return ready->substr(6);
    }

    static inline tests::PrivateBus bus_;
    static inline std::string skip_;
    static inline std::string failure_;
    std::deque<Child> started_;  // a Child* to one stays valid
};

// Another program holds the extension's name: vrisk refuses, naming it, and
// never asks it anything.
TEST_F(GnomeBus, ANameHeldByAnotherProgramIsRefusedAndNamed) {
    Child* squatter = nullptr;
    Start({"squatter"}, &squatter);
    Start({"shell"});
    dbus::Bus bus;
    try {
        ShellExtension extension(bus);
        ADD_FAILURE() << "the extension's name, held by another program, was taken for the shell's";
    } catch (const host::Error& e) {
        const std::string said = e.what();
        EXPECT_NE(said.find("is held by another program (process " + std::to_string(squatter->pid)), std::string::npos)
            << said;
        EXPECT_NE(said.find("python3"), std::string::npos) << "the program is not named: " << said;
        EXPECT_NE(said.find("not by GNOME Shell"), std::string::npos) << said;
        EXPECT_NE(said.find("End that program; the extension, which is enabled, then takes the name"),
                  std::string::npos)
            << said;
    }
}

// The shell holds the name: its answers are taken. Once it lets the name go
// and another takes it, calls still go to the shell alone.
TEST_F(GnomeBus, OnlyTheShellIsAskedOnceFound) {
    Child* shell = nullptr;
    Start({"shell", "--with-name"}, &shell);
    dbus::Bus bus;
    ShellExtension extension(bus);
    const auto before = extension.Focus();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->id, 7u);
    EXPECT_EQ(before->pid, 4242u);
    ASSERT_TRUE(shell->Say("release"));
    ASSERT_EQ(shell->Line(10), "released");
    Start({"squatter"});
    const auto after = extension.Focus();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->id, 7u) << "the focus came from the program that took the name after the shell";
    EXPECT_EQ(after->pid, 4242u);
}

// The extension refuses this program: vrisk says so, with the extension's words.
TEST_F(GnomeBus, TheExtensionsRefusalIsSaid) {
    Start({"shell", "--with-name", "--refuse"});
    dbus::Bus bus;
    try {
        ShellExtension extension(bus);
        ADD_FAILURE() << "no refusal";
    } catch (const host::Error& e) {
        const std::string said = e.what();
        EXPECT_NE(said.find("vrisk's GNOME Shell extension windows@vrisk.invalid refused this program: "
                            "/usr/bin/stranger (process 1) is not vrisk"),
                  std::string::npos)
            << said;
    }
}

// The impostor answers every request of the portal's first: its session,
// its consent and its token are never taken; the portal's are. Every
// handle token is new and unguessable.
TEST_F(GnomeBus, OnlyThePortalsResponsesCount) {
    struct Case {
        bool refuse;
        const char* says;  // in the error, or "" when the session starts
    };
    const char* dir = std::getenv("TMPDIR");
    const std::string tokenPath = std::string(dir != nullptr ? dir : "/tmp") + "/vrisk-portal-token-" +
                                  std::to_string(getpid());
    std::set<std::string> tokens;
    for (const Case& c : {Case{false, ""}, Case{true, "the user said no"}}) {
        std::filesystem::remove(tokenPath);
        Child* portal = nullptr;
        Start(c.refuse ? std::vector<std::string>{"portal", "--refuse"} : std::vector<std::string>{"portal"}, &portal);
        {
            dbus::Bus bus;
            const auto offer = PortalRemoteDesktop::Offered(bus);
            ASSERT_TRUE(offer.has_value());
            try {
                PortalRemoteDesktop desktop(bus, *offer, tokenPath, 5000);
                EXPECT_STREQ(c.says, "") << "the session started";
                const std::string described = desktop.Description();
                EXPECT_NE(described.find("session /org/freedesktop/portal/desktop/session/"), std::string::npos)
                    << described;
                EXPECT_EQ(described.find("/forged"), std::string::npos) << described;
                std::ifstream kept(tokenPath);
                std::string token;
                std::getline(kept, token);
                EXPECT_EQ(token, "real");
            } catch (const host::Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
                EXPECT_STRNE(c.says, "") << e.what();
            }
        }
        // Every token the portal was given: new each time, and no count or
        // process id another program could work out.
        for (const std::string& line : portal->StopAndRead()) {
            if (line.rfind("token ", 0) != 0) continue;
            const std::string token = line.substr(6);
            EXPECT_TRUE(IsPortalToken(token, {"request", "session"})) << token;
            EXPECT_TRUE(tokens.insert(token).second) << token << " given twice";
        }
        started_.clear();
    }
    EXPECT_EQ(tokens.size(), 8u) << "one token for each of three requests and the session, in each of two runs";
    std::filesystem::remove(tokenPath);
}

}  // namespace
}  // namespace vrisk::host::gnome
