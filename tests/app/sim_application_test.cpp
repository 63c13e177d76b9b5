// The simulated toolkit's main loop, which every program test runs on.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"
#include "host/system.h"

namespace vrisk {
namespace {

class SimApplicationTest : public ::testing::Test {
protected:
    SimApplicationTest() { host::SetSystem(&desktop); }
    ~SimApplicationTest() override { host::SetSystem(nullptr); }

    // Created hidden, then shown, as the program does when not in "go" mode.
    sim::SimForm& CreateForm(host::FormHandlers handlers = {}) {
        auto& form = static_cast<sim::SimForm&>(app.CreateMainForm(handlers));
        EXPECT_FALSE(form.Visible()) << "a new window is hidden until shown";
        form.SetVisible(true);
        return form;
    }

    sim::SimDesktop desktop;
    sim::SimApplication app{desktop};
    std::vector<std::string> events;
};

TEST_F(SimApplicationTest, IdleFiresWhenTheQueueHasJustBeenEmptiedAndTheLoopMovesTheClockOn) {
    CreateForm();
    app.SetOnIdle([&] { events.push_back("idle@" + std::to_string(desktop.Now())); });
    desktop.Post([&] { events.push_back("now"); });
    desktop.Post([&] { events.push_back("later@" + std::to_string(desktop.Now())); }, 700);

    app.Run();  // returns: queue empty, idle handled, window open

    EXPECT_EQ(events, (std::vector<std::string>{"now", "idle@0", "later@700", "idle@700"}));
}

TEST_F(SimApplicationTest, AnErrorLeavingAHandlerIsReportedAndTheLoopGoesOn) {
    host::FormHandlers handlers;
    handlers.onSendItClick = [] { throw std::runtime_error("'x' is not a valid integer value"); };
    sim::SimForm& form = CreateForm(handlers);
    form.ClickSendIt();
    desktop.Post([&] { events.push_back("after"); }, 10);

    app.Run();

    ASSERT_EQ(app.Boxes().size(), 1u);
    EXPECT_EQ(app.Boxes()[0].kind, sim::BoxKind::ExceptionReport);
    EXPECT_EQ(app.Boxes()[0].text, "'x' is not a valid integer value");
    EXPECT_EQ(events, std::vector<std::string>{"after"});
}

TEST_F(SimApplicationTest, ClosingTheMainWindowEndsTheLoopWithMessagesStillQueued) {
    host::FormHandlers handlers;
    handlers.onClose = [&] { events.push_back("onClose"); };
    sim::SimForm& form = CreateForm(handlers);
    form.UserClose(100);
    desktop.Post([&] { events.push_back("never"); }, 5000);

    app.Run();

    EXPECT_TRUE(form.Closed());
    EXPECT_EQ(events, std::vector<std::string>{"onClose"});
    EXPECT_EQ(desktop.Now(), 100u);
}

TEST_F(SimApplicationTest, AHiddenWindowCanBeNeitherClickedNorClosedByTheUser) {
    host::FormHandlers handlers;
    handlers.onSendItClick = [&] { events.push_back("click"); };
    sim::SimForm& form = CreateForm(handlers);
    form.SetVisible(false);
    form.ClickSendIt();
    form.UserClose();

    app.Run();

    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(form.Closed());
}

// As the real toolkits do: whatever a handler throws goes to the error
// report, and the loop goes on.
TEST_F(SimApplicationTest, AnErrorOfAnyTypeLeavingAHandlerGoesToTheErrorReport) {
    host::FormHandlers handlers;
    handlers.onSendItClick = [] { throw 42; };
    sim::SimForm& form = CreateForm(handlers);
    form.ClickSendIt(10);
    desktop.Post([] { throw std::runtime_error("posted"); }, 20);
    form.UserClose(30);

    app.Run();

    ASSERT_EQ(app.Boxes().size(), 2u);
    EXPECT_EQ(app.Boxes()[0].text, "unknown error");
    EXPECT_EQ(app.Boxes()[1].text, "posted");
    EXPECT_TRUE(form.Closed());
}

// The look for a stop takes close messages and signals only.
TEST_F(SimApplicationTest, TheLookForAStopTakesACloseAndLeavesEverythingElseQueued) {
    host::FormHandlers handlers;
    handlers.onClose = [&] { events.push_back("onClose"); };
    sim::SimForm& form = CreateForm(handlers);
    desktop.Post([&] { events.push_back("other"); });
    EXPECT_FALSE(app.TakeStopRequest());
    form.PostClose();
    EXPECT_TRUE(app.TakeStopRequest());
    EXPECT_EQ(events, std::vector<std::string>{"onClose"});
    EXPECT_EQ(desktop.Queued(), 1u);
}

}  // namespace
}  // namespace vrisk
