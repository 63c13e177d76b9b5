// How the command window's text and the program's command line become items.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/command_line.h"
#include "host/delimited_text.h"

namespace vrisk {
namespace {

using Items = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string text;
    Items items;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class CommandWindowSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandWindowSplitting, Splits) {
    EXPECT_EQ(host::SplitDelimitedText(GetParam().text), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandWindowSplitting,
    ::testing::Values(
        SplitCase{"default_command", "\"aZindle 3.20\" k$S@{F4} z4", {"aZindle 3.20", "k$S@{F4}", "z4"}},
        SplitCase{"empty", "", {}},
        SplitCase{"only_blanks", " \t\r\n ", {}},
        SplitCase{"blanks_and_controls_separate", "\t a\r\nb  c ", {"a", "b", "c"}},
        SplitCase{"comma_separates_like_a_space", "a,b , c", {"a", "b", "c"}},
        SplitCase{"comma_inside_quotes_belongs", "\"k1,2\" d", {"k1,2", "d"}},
        SplitCase{"doubled_quotes_stand_for_one", "\"ksay \"\"hi\"\"\"", {"ksay \"hi\""}},
        SplitCase{"quote_inside_plain_item_is_kept", "k\"x", {"k\"x"}},
        SplitCase{"text_after_closing_quote_is_next_item", "\"ab\"cd", {"ab", "cd"}},
        SplitCase{"unclosed_quote_loses_last_character", "d \"kabc", {"d", "kab"}},
        SplitCase{"lone_quote_is_empty_item", "\"", {""}},
        SplitCase{"two_quotes_are_an_empty_item", "d \"\" w1", {"d", "", "w1"}},
        SplitCase{"trailing_comma_adds_empty_item", "d,", {"d", ""}},
        SplitCase{"comma_then_blank_at_end_adds_nothing", "d, ", {"d"}},
        SplitCase{"two_commas_hold_an_empty_item", "a,,b", {"a", "", "b"}},
        SplitCase{"nul_ends_the_text", std::string("d\0w1", 4), {"d"}},
        SplitCase{"high_bytes_are_text", "a\xe9t\xe9 k\xa0", {"a\xe9t\xe9", "k\xa0"}}),
    [](const ::testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.name); });

class CommandLineSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitting, Splits) {
    EXPECT_EQ(host::SplitCommandLine(GetParam().text), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineSplitting,
    ::testing::Values(
        SplitCase{"program_alone", "vrisk.exe", {"vrisk.exe"}},
        SplitCase{"empty", "", {}},
        SplitCase{"go_and_default_command", "vrisk.exe go \"aZindle 3.20\" k$S@{F4} z4",
                  {"vrisk.exe", "go", "aZindle 3.20", "k$S@{F4}", "z4"}},
        SplitCase{"quoted_program_path", "\"C:\\Program Files\\vrisk.exe\" go",
                  {"C:\\Program Files\\vrisk.exe", "go"}},
        SplitCase{"comma_is_ordinary", "p k1,2 a,b", {"p", "k1,2", "a,b"}},
        SplitCase{"blanks_and_controls_separate", "p\t a \r\n b ", {"p", "a", "b"}},
        SplitCase{"quotes_inside_an_argument_are_dropped", "p a\"b c\"d", {"p", "ab cd"}},
        SplitCase{"unclosed_quote_runs_to_the_end", "p \"aApp  x", {"p", "aApp  x"}},
        SplitCase{"two_quotes_alone_are_no_argument", "p \"\" d \"\"", {"p", "d"}},
        SplitCase{"two_quotes_at_start_are_skipped", "p \"\"d", {"p", "d"}},
        SplitCase{"empty_quotes_inside_are_dropped", "p a\"\"b", {"p", "ab"}},
        SplitCase{"nul_ends_the_line", std::string("p d\0w1", 6), {"p", "d"}}),
    [](const ::testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vrisk
