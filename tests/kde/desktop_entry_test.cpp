// vrisk's .desktop file as KWin's check reads it, and what the user is told
// when KWin gives the program no fake input.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/kde/desktop_entry.h"

namespace vrisk::host::kde {
namespace {

namespace fs = std::filesystem;

// Exec keeps only the program path, dropping field codes such as %U, and an Exec under another
// group does not replace it.
TEST(DesktopEntry, ExecsProgramAndTheInterfaces) {
    const DesktopEntry entry = ParseDesktopEntry(
        "# a comment\n[Desktop Entry]\nName=vrisk\nExec=/usr/bin/vrisk %U\n"
        "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management\n"
        "[Desktop Action other]\nExec=/usr/bin/other\n");
    EXPECT_EQ(entry.exec, "/usr/bin/vrisk");
    // Interfaces are split on commas alone, exactly as listed.
    EXPECT_EQ(entry.interfaces, (std::vector<std::string>{"org_kde_kwin_fake_input", "org_kde_plasma_window_management"}));
    // As KWin reads them: a space or a semicolon is part of a name.
    EXPECT_EQ(ParseDesktopEntry("[Desktop Entry]\nX-KDE-Wayland-Interfaces=a, b;c\n").interfaces,
              (std::vector<std::string>{"a", " b;c"}));
    // A quoted path keeps its space and loses its quotes; the argument go is dropped.
    EXPECT_EQ(ParseDesktopEntry("[Desktop Entry]\nExec=\"/opt/my apps/vrisk\" go\n").exec, "/opt/my apps/vrisk");
    EXPECT_EQ(ParseDesktopEntry("[Other]\nExec=/usr/bin/vrisk\n").exec, "") << "only [Desktop Entry] counts";
}

// Builds a temporary root with bin/vrisk as the running program and two application directories,
// the user's and the system's.
class WhyNoFakeInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vrisk-desktop-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        program_ = root_ / "bin" / "vrisk";
        fs::create_directories(program_.parent_path());
        std::ofstream(program_) << "#!/bin/sh\n";
        for (const char* dir : {"home/applications", "share/applications"}) fs::create_directories(root_ / dir);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Puts vrisk.desktop in the given directory, replacing any file written there before.
    void Write(const char* dir, const std::string& text) {
        std::ofstream(root_ / dir / "vrisk.desktop") << text;
    }
    // The user's directory is passed before the system's, the order in which an earlier file hides
    // a later one of the same name.
    std::string Why() {
        return WhyNoFakeInput(program_.string(),
                              {(root_ / "home/applications").string(), (root_ / "share/applications").string()});
    }

    fs::path root_;
    fs::path program_;
};

TEST_F(WhyNoFakeInputTest, NotInstalled) {
    // With no vrisk.desktop in either directory the message names the system path, not the
    // temporary directories.
    EXPECT_EQ(Why(), "its .desktop file (/usr/share/applications/vrisk.desktop) is not installed");
}

TEST_F(WhyNoFakeInputTest, AnotherProgramsPath) {
    Write("share/applications", "[Desktop Entry]\nExec=/usr/bin/vrisk\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    // Exec names another absolute path; the second write shows that a bare name is a mismatch too
    // and gets a hint about the absolute path.
    EXPECT_EQ(Why(), "its .desktop file (" + (root_ / "share/applications/vrisk.desktop").string() +
                         ") names Exec=/usr/bin/vrisk, but this program is " + program_.string());
    Write("share/applications", "[Desktop Entry]\nExec=vrisk\n");
    EXPECT_NE(Why().find("names Exec=vrisk, but this program is " + program_.string() +
                         " (KWin wants the absolute path)"),
              std::string::npos)
        << Why();
}

TEST_F(WhyNoFakeInputTest, TheInterfaceNotListed) {
    // Exec matches, but X-KDE-Wayland-Interfaces is missing altogether.
    Write("share/applications", "[Desktop Entry]\nExec=" + program_.string() + "\n");
    EXPECT_EQ(Why(), "its .desktop file (" + (root_ / "share/applications/vrisk.desktop").string() +
                         ") does not list org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces");
}

TEST_F(WhyNoFakeInputTest, TheInterfaceListedAsKWinDoesNotReadIt) {
    // Both lists contain the name as text, yet KWin's comma-only split yields other entries, so
    // the message explains the separator rule instead of saying the name is absent.
    for (const char* list : {"org_kde_kwin_fake_input;org_kde_plasma_window_management;",
                             "org_kde_plasma_window_management, org_kde_kwin_fake_input"}) {
        Write("share/applications",
              "[Desktop Entry]\nExec=" + program_.string() + "\nX-KDE-Wayland-Interfaces=" + list + "\n");
        EXPECT_EQ(Why(), "its .desktop file (" + (root_ / "share/applications/vrisk.desktop").string() +
                             ") names org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces, but KWin reads only "
                             "names separated by commas, with no space or semicolon")
            << list;
    }
}

TEST_F(WhyNoFakeInputTest, AFileOfTheSameNameEarlierHidesIt) {
    // The user's own vrisk.desktop names another program: the system's,
    // which names this one, does not count.
    Write("home/applications", "[Desktop Entry]\nExec=/usr/bin/vrisk\n");
    Write("share/applications", "[Desktop Entry]\nExec=" + program_.string() +
                                    "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    // The message names the hiding file first, then the hidden one that would have matched.
    EXPECT_EQ(Why(), "its .desktop file (" + (root_ / "home/applications/vrisk.desktop").string() +
                         ") names Exec=/usr/bin/vrisk, but this program is " + program_.string() + "; it hides " +
                         (root_ / "share/applications/vrisk.desktop").string() + ", which names this one");
}

TEST_F(WhyNoFakeInputTest, AnyFileThatNamesThisProgramCounts) {
    // Another name, and the program named through a link: what KWin would
    // have read.
    fs::create_symlink(program_, root_ / "bin" / "link");
    std::ofstream(root_ / "share/applications/other.desktop")
        << "[Desktop Entry]\nExec=" << (root_ / "bin" / "link").string()
        << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
    // other.desktop reaches the program through a symlink and lists the interface, so the message
    // must begin by saying KWin did not take that file; rfind at position 0 checks the prefix.
    EXPECT_EQ(Why().rfind("KWin did not take its .desktop file (" +
                              (root_ / "share/applications/other.desktop").string() + ")",
                          0),
              0u)
        << Why();
}

}  // namespace
}  // namespace vrisk::host::kde
