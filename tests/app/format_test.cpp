// The toolkit's Format and the program's SafeFormat over it.

#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/format.h"
#include "support/text_routines.h"

namespace vrisk {
namespace {

using host::Format;

TEST(Format, FillsTextAndCharacterArgumentsInOrder) {
    // A character argument fills %s like text, and an empty argument leaves the space before it at
    // the end.
    EXPECT_EQ(Format("vrisk (%s/%s/%s %s) %s", {"11", '5', "16", "ur", ""}), "vrisk (11/5/16 ur) ");
    EXPECT_EQ(Format("couldn't AppActivateContains(%s)", {"Zindle 3.20"}),
              "couldn't AppActivateContains(Zindle 3.20)");
    EXPECT_EQ(Format("no command in \"%s\"", {""}), "no command in \"\"");
    EXPECT_EQ(Format("plain text", {}), "plain text");
    EXPECT_EQ(Format("", {}), "");
}

TEST(Format, DoublePercentIsOnePercentAndTakesNoArgument) {
    // "%%" consumes no argument, so the one argument goes to the %s after it.
    EXPECT_EQ(Format("100%% of %s", {"it"}), "100% of it");
    EXPECT_EQ(Format("%%s", {}), "%s");
}

TEST(Format, ArgumentsAreNotFormatsThemselves) {
    // The argument is copied as it is and never scanned again for directives.
    EXPECT_EQ(Format("\"%s\"?", {"o%s%d%"}), "\"o%s%d%\"?");
}

TEST(Format, MismatchRaisesAnErrorNamingTheFormat) {
    struct Case {
        const char* format;
        int given;
    };
    // Too few arguments, too many, an unknown directive and a trailing "%" each must raise an
    // error whose text contains the format.
    const Case cases[] = {
        {"%s and %s", 1},  // too few
        {"only %s", 2},    // some left over
        {"%d", 1},         // not understood
        {"ends in %", 0},  // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        try {
            // `given` picks how many arguments go in; a call that does not throw falls through to
            // ADD_FAILURE.
            if (c.given == 0) Format(c.format, {});
            if (c.given == 1) Format(c.format, {"x"});
            if (c.given == 2) Format(c.format, {"x", 'y'});
            ADD_FAILURE() << "no error raised";
        } catch (const host::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.format), std::string::npos) << e.what();
        }
    }
}

TEST(SafeFormat, ReturnsTheFormattedText) {
    EXPECT_EQ(SafeFormat("\"%s\"?", {"ox"}), "\"ox\"?");
}

TEST(SafeFormat, MismatchGivesTheErrorTextWithMessageAndFormatAndDoesNotFail) {
    std::string message;
    try {
        // The message is taken from Format itself, so the expected text follows whatever wording
        // the toolkit uses.
        Format("%s needs %s", {"one"});
    } catch (const host::Error& e) {
        message = e.what();
    }
    ASSERT_FALSE(message.empty());
    // SafeFormat's text is a fixed header, the error message and the format, each part set off by
    // CRLF.
    EXPECT_EQ(SafeFormat("%s needs %s", {"one"}),
              "Format() error in program!\r\nError:\r\n" + message + "\r\nFormat:\r\n%s needs %s");
}

}  // namespace
}  // namespace vrisk
