// --help and --version as the first argument; anything else keeps its meaning.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/information.h"
#include "app/version.h"

namespace vrisk {
namespace {

// Only the first argument counts, and only when written exactly: "-V" followed by "go" still gives
// the version text. "--help" after "go", another case as in "--Help", "-v" and "--versions" all
// give no text, so the program keeps their normal meaning.
TEST(Information, OnlyTheFirstArgumentWrittenExactlySoAsksForIt) {
    const std::string version = std::string("vrisk ") + Version + "\n";
    EXPECT_EQ(InformationText({"--version"}), version);
    EXPECT_EQ(InformationText({"-V", "go"}), version);
    for (const char* help : {"--help", "-h"}) {
        const std::optional<std::string> text = InformationText({help});
        ASSERT_TRUE(text) << help;
        // rfind with a start of 0 can only match at position 0, so a result of 0 means the help
        // begins with the usage line.
        EXPECT_EQ(text->rfind("usage: vrisk [go] MAGIC-RUNES...\n", 0), 0u) << help;
        EXPECT_EQ(text->find('\r'), std::string::npos) << "a terminal's line ends";
    }
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{}, {"go", "--help"}, {"--Help"}, {"-v"}, {"--versions"}, {"aTitle", "-h"}})
        EXPECT_FALSE(InformationText(other)) << (other.empty() ? "(none)" : other.front());
}

// Every first argument, rune and option has a line that starts with it, and
// nothing points to what does not ship.
TEST(Information, HelpHasALineForEveryArgumentRuneAndOption) {
    // The first test shows "--help" always yields a text, so the optional is read directly.
    const std::string text = *InformationText({"--help"});
    // Each entry must follow a line break and two spaces, so it counts only where it begins an
    // indented line, not where it appears in running text.
    for (const char* start : {"go MRs", "list [--json]", "--help, -h", "--version, -V", "aTITLE", "a?TITLE",
                              "a!TITLE", "mpNAME", "mxNAME", "miPID", "mrPATTERN", "kKEYS", "tTEXT, t-, t@FILE",
                              "r ", "w200", "z, z10", "d ", "@FILE, @-", "os+, os-", "ot+, ot-", "ow100",
                              "og-, og+", "ob-, ob+", "ocLAYOUT, oc-", "ou+, ou-"})
        EXPECT_NE(text.find(std::string("\n  ") + start), std::string::npos) << start;
    for (const char* stale : {"readme.txt", "sendkeys source", "*containing*"})
        EXPECT_EQ(text.find(stale), std::string::npos) << stale;
    std::size_t begin = 0;
    // Walks the help one line at a time; end - begin is the line's length without its break, and
    // each must stay at or under 79 characters.
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        EXPECT_LE(end - begin, 79u) << text.substr(begin, end - begin);
    // After the loop, begin points just past the last break found, so it equals the size only when
    // the text's final character is a line break.
    EXPECT_EQ(begin, text.size()) << "the last line ends with a line break";
}

}  // namespace
}  // namespace vrisk
