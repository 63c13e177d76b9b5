// Exactly that window in a run: "m" items narrow the target for every item
// that looks for it (k, its focus guard, z), "a" starts afresh, and "ou+"
// refuses a guess before anything is sent.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using Lines = std::vector<std::string>;

// Two windows of one title from two programs, alpha in front.
class TargetItems : public testing::AppTest {
protected:
    TargetItems() {
        alpha = Add("alpha", 10);
        beta = Add("beta", 20);
    }
    WindowId Add(const std::string& program, std::uint32_t process) {
        sim::WindowSetup setup;
        setup.title = "Editor";
        setup.program = {program};
        setup.process = process;
        return desktop.AddWindow(setup);
    }
    // Every key that went down went to `window`.
    void ExpectKeysAt(WindowId window) {
        ASSERT_FALSE(desktop.KeyEvents().empty());
        for (const sim::KeyEvent& e : desktop.KeyEvents())
            if ((e.flags & host::kKeyEventUp) == 0) {
                EXPECT_EQ(e.focus, window);
            }
    }
    WindowId alpha = 0;
    WindowId beta = 0;
};

TEST_F(TargetItems, ACriterionPicksTheWindowAndAnAItemStartsAfresh) {
    EXPECT_EQ(RunProgramWith("go ob- aEditor mpbeta kab"), 0);
    ExpectKeysAt(beta);

    desktop.ClearRecords();
    ResetRunState();
    EXPECT_EQ(RunProgramWith("go ob- aEditor mpbeta aEditor kab"), 0);
    ExpectKeysAt(alpha);
}

// The other window has the target's title but not its program: the guard
// stops the keys when it takes the focus.
TEST_F(TargetItems, TheGuardHoldsToTheWindowTheCriteriaChose) {
    desktop.Post([&] { desktop.SetForeground(alpha); }, 550);
    EXPECT_EQ(RunProgramWith("go ob- aEditor mpbeta \"k{TAB 20}\""), 6);
    ExpectKeysAt(beta);
    EXPECT_LT(desktop.KeyEvents().size(), 40u);
    EXPECT_EQ(desktop.StandardError(), Lines{"vrisk: keys stopped: Editor lost the focus"});
}

// "z" waits for the window the criteria chose, not for one of the same title.
TEST_F(TargetItems, AZWaitEndsWhenTheChosenWindowHasGone) {
    desktop.Post([&] { desktop.RemoveWindow(beta); }, 1200);
    EXPECT_EQ(RunProgramWith("go ob- aEditor mpbeta z10"), 0);
    EXPECT_EQ(desktop.Now(), 1500u);
    EXPECT_TRUE(desktop.Exists(alpha));
}

TEST_F(TargetItems, ARefusedGuessSendsNothingAndListsEachWindow) {
    for (const char* item : {"kab", "z10", "r"}) {
        desktop.ClearRecords();
        ResetRunState();
        const sim::SimDesktop& d = desktop;
        const std::size_t before = d.StandardError().size();
        EXPECT_EQ(RunProgramWith(std::string("go ob- ou+ aEditor ") + item), 4) << item;
        EXPECT_TRUE(d.KeyEvents().empty()) << item;
        EXPECT_TRUE(d.Activations().empty()) << item;
        const Lines err(d.StandardError().begin() + static_cast<std::ptrdiff_t>(before), d.StandardError().end());
        EXPECT_EQ(err, (Lines{"vrisk: 2 windows match \"Editor\"",
                              "vrisk:     0x00000100  pid 10  program alpha  \"Editor\"",
                              "vrisk:     0x00000110  pid 20  program beta  \"Editor\""}))
            << item;
        const Lines log = LogLines();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[log.size() - 4], std::string(item) + "  ERROR:2 windows match \"Editor\"");
        EXPECT_EQ(log[log.size() - 3], "    0x00000100  pid 10  program alpha  \"Editor\"");
        EXPECT_EQ(log.back(), "(vrisksend done)");
    }
}

TEST_F(TargetItems, ACriterionThatCannotBeUsedEndsTheRunBeforeAnyKey) {
    desktop.SetCannotTell(host::System::WindowFact::Executable);
    const struct {
        const char* args;
        int status;
        const char* error;
    } cases[] = {
        {"go ob- aEditor mq kab", 2, "vrisk: \"mq\": not a criterion (mp, mx, mi or mr)"},
        {"go ob- aEditor \"mr[\" kab", 2, nullptr},
        {"go ob- aEditor mxbeta kab", 1, "vrisk: \"mxbeta\": this desktop's back end cannot tell a window's executable"},
    };
    for (const auto& c : cases) {
        desktop.ClearRecords();
        ResetRunState();
        const std::size_t before = desktop.StandardError().size();
        EXPECT_EQ(RunProgramWith(c.args), c.status) << c.args;
        EXPECT_TRUE(desktop.KeyEvents().empty()) << c.args;
        ASSERT_EQ(desktop.StandardError().size(), before + 1) << c.args;
        if (c.error != nullptr) {
            EXPECT_EQ(desktop.StandardError().back(), c.error);
        }
    }
}

TEST_F(TargetItems, APreviewKeepsTheCriteriaInTheCommandWindow) {
    Start("aEditor mpbeta \"mr^Edit\" kab");
    EXPECT_EQ(Form().Commands().Text(), "aEditor mpbeta mr^Edit kab");
    EXPECT_TRUE(desktop.KeyEvents().empty());
}

}  // namespace
}  // namespace vrisk
