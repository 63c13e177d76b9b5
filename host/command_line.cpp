#include "host/command_line.h"

#include <cstddef>
#include <utility>

namespace vrisk::host {
namespace {

bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
    // Everything from a NUL on is not part of the line.
    const std::string text = line.substr(0, line.find('\0'));
    auto at = [&text](std::size_t i) { return i < text.size() ? text[i] : '\0'; };

    std::vector<std::string> args;
    std::size_t i = 0;
    for (;;) {
        for (;;) {
            while (IsBlank(at(i))) ++i;
            if (at(i) == '"' && at(i + 1) == '"')
                i += 2;
            else
                break;
        }
        if (at(i) == '\0') return args;

        std::string arg;
        bool quoted = false;
        for (char c = at(i); c != '\0' && (quoted || !IsBlank(c)); c = at(++i)) {
            if (c == '"')
                quoted = !quoted;
            else
                arg += c;
        }
        args.push_back(std::move(arg));
    }
}

}  // namespace vrisk::host
