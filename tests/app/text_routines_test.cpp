// The support module's text and report routines.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "support/report_routines.h"
#include "support/text_routines.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

// Spaces are skipped and every "-" makes the value negative wherever it stands; reading stops at
// the first other character. Values wrap at 32 bits, so 4294967297 = 2^32 + 1 reads as 1.
TEST(ParseIntLoose, ReadsWhatItCanAndStopsAtTheRest) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {
        {"250", 250},
        {" 2 5 0", 250},
        {"-10", -10},
        {"1-0", -10},  // a minus counts wherever it stands
        {"--5", -5},   // and however often
        {"10x5", 10},
        {"x5", 0},
        {"", 0},
        {"+5", 0},  // a plus sign is not understood
        {"2147483648", INT32_MIN},  // wraps at 32 bits
        {"4294967297", 1},
        {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseIntLoose(c.text), c.value) << '"' << c.text << '"';
}

// The same reading for the "z" limit, which must not wrap round to no limit.
TEST(ParseIntLooseSaturated, ReadsTheSameWayButNeverWraps) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // Too large values are held at INT64_MAX, and too large negative ones at -INT64_MAX, not
    // INT64_MIN.
    const Case cases[] = {
        {" 2 5 0", 250},
        {"1-0", -10},
        {"10x5", 10},
        {"", 0},
        {"2147484", 2147484},
        {"4294967297", 4294967297},
        {"9223372036854775807", INT64_MAX},
        {"99999999999999999999999", INT64_MAX},
        {"-99999999999999999999999", -INT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseIntLooseSaturated(c.text), c.value) << '"' << c.text << '"';
}

TEST(CharAtIndex, IsOneBasedCountsCharactersAndIsNulPastTheEnd) {
    EXPECT_EQ(CharAtIndex("a?", 2), U'?');
    EXPECT_EQ(CharAtIndex("a", 2), U'\0');
    EXPECT_EQ(CharAtIndex("", 1), U'\0');
    EXPECT_EQ(CharAtIndex("abc", 1), U'a');
    EXPECT_EQ(CharAtIndex("a\u00e9", 2), U'\u00e9');
    EXPECT_EQ(CharAtIndex("\u00e9\u65e5?", 3), U'?');
}

using ReportRoutines = testing::AppTest;

// 100 numbered lines, then a last line with multi-byte characters; the selection is set in the
// middle first, so the call is seen to move it.
TEST_F(ReportRoutines, ScrollMemoToEndShowsTheLastLineWithNothingSelected) {
    CreateWindowOnly();
    sim::SimMemo& memo = Form().Log();
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
    memo.SetText(text + "last \u00e9\u03a9\u65e5");
    memo.SetSelStart(10);
    memo.SetSelLength(20);
    ASSERT_FALSE(memo.ShowsEnd());

    ScrollMemoToEnd(memo);

    // é and Ω take two bytes each, 日 three: four more bytes than characters.
    EXPECT_EQ(memo.SelStart(), memo.Text().size() - 4) << "positions count characters, not bytes";
    EXPECT_EQ(memo.SelLength(), 0u);
    EXPECT_TRUE(memo.ShowsEnd());
}

// The %s is filled from the argument list, and the text shows in the toolkit's own modal error
// box.
TEST_F(ReportRoutines, ErrorDialogShowsTheFormattedTextInAModalErrorBox) {
    ErrorDialog("vrisk:couldn't AppActivateContains(%s)", {"x"});
    ASSERT_EQ(app.Boxes().size(), 1u);
    EXPECT_EQ(app.Boxes()[0].kind, sim::BoxKind::ErrorDialog);
    EXPECT_EQ(app.Boxes()[0].text, "vrisk:couldn't AppActivateContains(x)");
    EXPECT_TRUE(desktop.Boxes().empty()) << "an error box is the toolkit's, not a MessageBoxA";
}

// Two %s with one argument throw host::Error before any box is shown.
TEST_F(ReportRoutines, ErrorDialogLetsAFormatMismatchOutAndShowsNothing) {
    EXPECT_THROW(ErrorDialog("%s and %s", {"one"}), host::Error);
    EXPECT_TRUE(app.Boxes().empty());
}

}  // namespace
}  // namespace vrisk
