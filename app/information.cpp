#include "app/information.h"

#include "app/fixed_texts.h"
#include "app/version.h"

namespace vrisk {
namespace {

// The usage text the window shows, with a terminal's line ends.
std::string UsageForTerminal() {
    std::string text = "usage: vrisk [go] MAGIC-RUNES...\n       vrisk --help | --version\n\n";
    for (const char* c = HelpText; *c != '\0'; ++c)
        if (*c != '\r') text += *c;
    text += "\n--help, -h: this text. --version, -V: the version.\n";
    return text;
}

}  // namespace

std::optional<std::string> InformationText(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h") return UsageForTerminal();
    if (first == "--version" || first == "-V") return std::string("vrisk ") + Version + "\n";
    return std::nullopt;
}

}  // namespace vrisk
