// The window's reporting routines and fixed texts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fixed_texts.h"
#include "app/run_state.h"
#include "host/errors.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using Reporting = testing::AppTest;

// The window is hidden first, to show that ReportError brings it back. The error is added to the
// last log line after two spaces and "ERROR:", the log is scrolled to its end, and DontClose and
// ErrorSeen are set.
TEST_F(Reporting, ReportErrorShowsBoxShowsWindowLogsOnTheSameLineAndKeepsWindowOpen) {
    CreateWindowOnly();
    Form().SetVisible(false);
    form1.LogLine("kabc");

    form1.ReportError("no commands!");

    EXPECT_EQ(ErrorDialogs(), std::vector<std::string>{"vrisk:no commands!"});
    EXPECT_TRUE(Form().Visible());
    EXPECT_EQ(LastLogLine(), "kabc  ERROR:no commands!");
    EXPECT_TRUE(Form().Log().ShowsEnd());
    EXPECT_TRUE(DontClose);
    EXPECT_TRUE(ErrorSeen);
}

// Unlike ReportError, LogError shows no box and leaves DontClose unset; it still shows the window,
// extends the last log line and sets ErrorSeen.
TEST_F(Reporting, LogErrorShowsTheWindowButLeavesDontCloseAndShowsNoBox) {
    CreateWindowOnly();
    Form().SetVisible(false);
    form1.LogLine("kabc");

    form1.LogError("couldn't AppActivateContains(%s)", {"x"});

    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_TRUE(Form().Visible());
    EXPECT_EQ(LastLogLine(), "kabc  ERROR:couldn't AppActivateContains(x)");
    EXPECT_FALSE(DontClose);
    EXPECT_TRUE(ErrorSeen);
}

// Two %s with only one argument: LogError puts a format-error text into the log, while ReportError
// throws host::Error and shows no box.
TEST_F(Reporting, AFormatMismatchIsCaughtInTheLogButNotInTheBox) {
    CreateWindowOnly();
    form1.LogError("%s and %s", {"one"});
    EXPECT_NE(Form().Log().Text().find("  ERROR:Format() error in program!\r\nError:\r\n"),
              std::string::npos);

    EXPECT_THROW(form1.ReportError("%s and %s", {"one"}), host::Error);
    EXPECT_TRUE(app.Boxes().empty());
}

TEST_F(Reporting, LogLinesAreAppendedOnNewLinesAndScrolledIntoView) {
    CreateWindowOnly();
    form1.LogLine("d");
    // Each LogLine starts a new line after the existing "Memo1" text.
    form1.LogLine("(vrisksend done)");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Memo1", "d", "(vrisksend done)"}));
    EXPECT_TRUE(Form().Log().ShowsEnd());
}

TEST(FixedTexts, HelpTextHasItsTwentyFourLinesAndNoLineBreakAfterTheLast) {
    const std::string help = HelpText;
    std::vector<std::string> lines;
    // Splits on "\r\n". When find fails, the rest of the text is the last piece, so a break after
    // the last line would add an empty 25th line.
    for (std::size_t from = 0;;) {
        const std::size_t at = help.find("\r\n", from);
        lines.push_back(help.substr(from, at == std::string::npos ? at : at - from));
        if (at == std::string::npos) break;
        from = at + 2;
    }
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0].rfind("vrisk   sendkeys to any app, but created to torment Zindle.", 0), 0u);
    EXPECT_EQ(lines[4], "vrisk       Produces this message and a screen with an edit box you can enter");
    EXPECT_EQ(lines[22],
              "z Wait until the application is no longer active. z10 Wait no more than 10\".");
    // The last line is a rule of 77 dashes.
    EXPECT_EQ(lines[23], std::string(77, '-'));
    for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vrisk
