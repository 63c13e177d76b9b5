#include "host/gnome/restore_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"

namespace vrisk::host::gnome {
namespace {

// A private directory of its own for each test, and XDG_STATE_HOME and HOME
// as the test sets them, put back afterwards.
class RestoreToken : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vrisk-token-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char* name : {"XDG_STATE_HOME", "HOME"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            else saved_.emplace_back(name, std::nullopt);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::string dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RestoreToken, LivesInTheStateDirectory) {
    setenv("XDG_STATE_HOME", "/x/state", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(RestoreTokenPath("t"), "/x/state/vrisk/t");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(RestoreTokenPath("t"), "/home/u/.local/state/vrisk/t");
    setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: XDG base directories say to ignore it
    EXPECT_EQ(RestoreTokenPath("t"), "/home/u/.local/state/vrisk/t");
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(RestoreTokenPath("t"), "");
}

TEST_F(RestoreToken, IsKeptForItsOwnerAloneAndReadBack) {
    const std::string path = dir_ + "/state/vrisk/token";
    const mode_t old = umask(0);  // the mode must not depend on the umask
    StoreRestoreToken(path, "5f2c1a7e-token");
    umask(old);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir_ + "/state/vrisk"), 0700u);
    EXPECT_EQ(ReadRestoreToken(path), "5f2c1a7e-token");
    // A new token replaces the old whole, and leaves nothing beside it.
    StoreRestoreToken(path, "second");
    EXPECT_EQ(ReadRestoreToken(path), "second");
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
    ForgetRestoreToken(path);
    EXPECT_FALSE(ReadRestoreToken(path));
    ForgetRestoreToken(path);  // none is no error
}

TEST_F(RestoreToken, OneOthersCouldReadIsNotUsed) {
    const std::string path = dir_ + "/token";
    StoreRestoreToken(path, "secret");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_FALSE(ReadRestoreToken(path));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadRestoreToken(path), "secret");
    EXPECT_FALSE(ReadRestoreToken(dir_ + "/none"));
    EXPECT_FALSE(ReadRestoreToken(""));
}

TEST_F(RestoreToken, WhatIsNoTokenIsRefused) {
    const std::string path = dir_ + "/token";
    EXPECT_THROW(StoreRestoreToken(path, ""), host::Error);
    EXPECT_THROW(StoreRestoreToken(path, "two\nlines"), host::Error);
    EXPECT_THROW(StoreRestoreToken(path, std::string(5000, 'x')), host::Error);
    EXPECT_THROW(StoreRestoreToken("", "t"), host::Error);
    // A file where the directory should be.
    { std::ofstream(dir_ + "/file") << "x"; }
    EXPECT_THROW(StoreRestoreToken(dir_ + "/file/vrisk/token", "t"), host::Error);
    // An empty file, or one with a line break inside, reads as no token.
    { std::ofstream(path) << ""; }
    chmod(path.c_str(), 0600);
    EXPECT_FALSE(ReadRestoreToken(path));
    { std::ofstream(path) << "a\nb\n"; }
    EXPECT_FALSE(ReadRestoreToken(path));
}

}  // namespace
}  // namespace vrisk::host::gnome
