// The Linux program's application before any toolkit is loaded: the order in
// which it closes the desktop back end, and when a window it was asked to
// show makes it load the toolkit. No display: the back end is a fake, and no
// toolkit module lies beside this test, so a load fails and says so.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/desktop_backend.h"
#include "host/linux/on_demand_toolkit.h"
#include "host/system.h"

namespace vrisk::host::linux_desktop {
namespace {

// What the back end's parts saw as they went.
struct Record {
    bool systemAlive = true;
    bool standInClosed = false;
    bool systemAliveWhenStandInClosed = false;
    std::vector<std::string> titles;
};

class FakeSystem final : public System {
public:
    explicit FakeSystem(Record& record) : record_(record) {}
    ~FakeSystem() override { record_.systemAlive = false; }

    bool keybd_event(std::uint8_t, std::uint8_t, std::uint32_t, std::uintptr_t) override { return true; }
    bool SendUnicodeEvent(char32_t, bool) override { return true; }
    bool RunsWithHigherRights(WindowId) override { return false; }
    std::uint32_t MapVirtualKeyA(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint16_t VkKeyScanW(char32_t) override { return kNoKey; }
    bool TypesAsUnicodeEvent(char32_t) override { return false; }
    void BeginKeyString(const std::u32string&, const std::vector<NamedKey>&) override {}
    void EndKeyString() override {}
    std::uint32_t KeyRepeatDelayMs() override { return 0; }
    WindowId FindWindowW(const std::string&) override { return 0; }
    void EnumWindows(const std::function<bool(WindowId)>&) override {}
    std::string GetWindowTextW(WindowId) override { return {}; }
    bool SendSysCommand(WindowId, SysCommand, std::uint32_t) override { return false; }
    bool SetForegroundWindow(WindowId) override { return false; }
    bool ShowWindow(WindowId, int) override { return false; }
    WindowId GetForegroundWindow() override { return 0; }
    std::uint32_t GetWindowThreadProcessId(WindowId, std::uint32_t*) override { return 0; }
    std::uint32_t timeGetTime() override { return 0; }
    std::uint64_t PreciseTimeUs() override { return 0; }
    void timeBeginPeriod(std::uint32_t) override {}
    void timeEndPeriod(std::uint32_t) override {}
    void WriteStandardError(const std::string&) override {}

private:
    Record& record_;
};

// A window on the System's connection, as the X11 stand-in is.
class FakeStandIn final : public StandInWindow {
public:
    explicit FakeStandIn(Record& record) : record_(record) {}
    ~FakeStandIn() override {
        record_.standInClosed = true;
        record_.systemAliveWhenStandInClosed = record_.systemAlive;
    }
    void SetTitle(const std::string& title) override { record_.titles.push_back(title); }
    int fd() const override { return -1; }
    void ReadPending() override {}
    bool TakeCloseRequest() override { return false; }

private:
    Record& record_;
};

DesktopBackend FakeDesktop(Record& record) {
    return DesktopBackend{std::make_unique<FakeSystem>(record), std::make_unique<FakeStandIn>(record), "x11",
                          "a fake desktop"};
}

TEST(OnDemandApplication, ClosesTheStandInBeforeTheSystemOnEveryWayOut) {
    const struct {
        const char* way;
        bool run;
    } ways[] = {
        {"an error leaves the program before its main loop", false},
        {"the main loop ends after the window was closed", true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        Record record;
        try {
            OnDemandApplication app({"go"}, FakeDesktop(record));
            FormHandlers handlers;
            Form& form = app.CreateMainForm(handlers);
            if (way.run) {
                app.SetOnIdle([&form] { form.Close(); });
                app.Run();
            } else {
                throw std::runtime_error("an error leaving the run early");
            }
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(record.titles, std::vector<std::string>{"vrisk"});
        EXPECT_TRUE(record.standInClosed);
        EXPECT_TRUE(record.systemAliveWhenStandInClosed) << "the stand-in outlived the System's connection";
        EXPECT_FALSE(record.systemAlive);
    }
}

TEST(OnDemandApplication, AWindowShownAndClosedBeforeItsTurnLoadsNoToolkit) {
    Record record;
    OnDemandApplication app({"go"}, FakeDesktop(record));
    int closes = 0;
    FormHandlers handlers;
    handlers.onClose = [&closes] { ++closes; };
    Form& form = app.CreateMainForm(handlers);
    ::testing::internal::CaptureStderr();
    // As a quiet a? failure does: the error is logged (which shows the
    // window), and the program ends.
    form.SetVisible(true);
    EXPECT_TRUE(form.Visible());
    form.Close();
    app.Run();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "") << "a toolkit was loaded for a window nobody could see";
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(form.Visible());
}

TEST(OnDemandApplication, AWindowShownGetsTheToolkitAtItsNextTurn) {
    const struct {
        const char* turn;
        void (*give)(OnDemandApplication&);
    } turns[] = {
        {"the main loop", [](OnDemandApplication& app) { app.Run(); }},
        {"a run's dispatch", [](OnDemandApplication& app) { app.ProcessMessages(); }},
        {"a run's wait", [](OnDemandApplication& app) { app.WaitForMessageOrTimeout(0); }},
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.turn);
        Record record;
        OnDemandApplication app({"go"}, FakeDesktop(record));
        int closes = 0;
        FormHandlers handlers;
        handlers.onClose = [&closes] { ++closes; };
        Form& form = app.CreateMainForm(handlers);
        form.SetVisible(true);
        ::testing::internal::CaptureStderr();
        turn.give(app);
        const std::string said = ::testing::internal::GetCapturedStderr();
        // No module lies beside this test: the load was tried, failed, and
        // ended the program, which cannot show what it was asked to.
        EXPECT_NE(said.find("vrisk: cannot show its window: the window toolkit is not installed"), std::string::npos)
            << said;
        EXPECT_EQ(closes, 1);
    }
}

}  // namespace
}  // namespace vrisk::host::linux_desktop
