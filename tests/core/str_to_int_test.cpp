// The toolkit's strict integer conversion.

#include <gtest/gtest.h>

#include <string>

#include "host/errors.h"
#include "host/str_to_int.h"

namespace vrisk::host {
namespace {

// Hex digits are read as a 32-bit pattern, so "$FFFFFFFF" gives -1 and "$80000000" gives
// INT32_MIN, while decimal must fit the signed range itself.
TEST(StrToIntTest, AcceptsDecimalAndHexadecimalForms) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},           {"250", 250},          {"   42", 42},         {"-10", -10},
        {"+7", 7},          {"$1F", 31},           {"x1f", 31},          {"X10", 16},
        {"0x10", 16},       {"0XfF", 255},         {"-$10", -16},        {"  -0x10", -16},
        {"007", 7},         {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},  {"$80000000", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << "text '" << c.text << "'";
}

TEST(StrToIntTest, RejectsEverythingElseWithTheTextInTheMessage) {
    // Leading spaces pass but a trailing space or a leading tab fails. "2147483648" is out of
    // range although its hex form "$80000000" is accepted, and a ninth hex digit fails.
    const char* const bad[] = {"",    " ",   "-",   "$",     "0x",         "12 ", "1x",   "x",
                               "1.5", "--1", "$G",  "abc",   "2147483648", "-2147483649",
                               "$100000000", "\t5"};
    for (const char* text : bad) {
        try {
            StrToInt(text);
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const ConvertError& e) {
            // The message quotes the input verbatim, the empty string included.
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

}  // namespace
}  // namespace vrisk::host
