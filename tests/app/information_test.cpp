// --help and --version as the first argument; anything else keeps its meaning.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/information.h"
#include "app/version.h"

namespace vrisk {
namespace {

TEST(Information, OnlyTheFirstArgumentWrittenExactlySoAsksForIt) {
    const std::string version = std::string("vrisk ") + Version + "\n";
    EXPECT_EQ(InformationText({"--version"}), version);
    EXPECT_EQ(InformationText({"-V", "go"}), version);
    for (const char* help : {"--help", "-h"}) {
        const std::optional<std::string> text = InformationText({help});
        ASSERT_TRUE(text) << help;
        EXPECT_EQ(text->rfind("usage: vrisk [go] MAGIC-RUNES...\n", 0), 0u) << help;
        EXPECT_NE(text->find("vrisk go MRs    Sends MRs to an application, as per MRs:\n"), std::string::npos);
        EXPECT_EQ(text->find('\r'), std::string::npos) << "a terminal's line ends";
    }
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{}, {"go", "--help"}, {"--Help"}, {"-v"}, {"--versions"}, {"aTitle", "-h"}})
        EXPECT_FALSE(InformationText(other)) << (other.empty() ? "(none)" : other.front());
}

}  // namespace
}  // namespace vrisk
