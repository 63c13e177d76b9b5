#include "app/information.h"

#include "app/fixed_texts.h"
#include "app/version.h"

namespace vrisk {
namespace {

// The usage text the window shows, with a terminal's line ends.
std::string UsageForTerminal() {
    std::string text =
        "usage: vrisk [go] MAGIC-RUNES...\n       vrisk list [--json]\n       vrisk --help | --version\n\n";
    for (const char* c = HelpText; *c != '\0'; ++c)
        if (*c != '\r') text += *c;
    text += "\nmpNAME mxNAME miPID mrPATTERN: the target must also be of that program,\n"
            "  executable or process, or have a title the pattern is found in.\n"
            "ou+/-: refuse / take a guess between windows that all match.\n"
            "list: every window vrisk sees, front to back (--json: as JSON).\n"
            "Exit status: 0 done, 1 other error, 2 malformed, 3 no window, 4 more than\n"
            "  one (ou+), 5 no answer, 6 focus lost, 7 keys blocked, 8 stopped, 9 no desktop.\n"
            "--help, -h: this text. --version, -V: the version.\n";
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
