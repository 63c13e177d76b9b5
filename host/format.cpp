#include "host/format.h"

#include <cstddef>

#include "host/errors.h"

namespace vrisk::host {

std::string Format(const std::string& format, FormatArgs args) {
    std::string out;
    const FormatArg* next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        const char conversion = i + 1 < format.size() ? format[i + 1] : '\0';
        if (conversion == '%') {
            out += '%';
        } else if (conversion == 's') {
            if (next == args.end())
                throw Error("format \"" + format + "\" asks for more arguments than the " +
                            std::to_string(args.size()) + " given");
            out += next->Text();
            ++next;
        } else {
            throw Error("format \"" + format + "\" holds \"%" + std::string(conversion ? 1 : 0, conversion) +
                        "\" at position " + std::to_string(i + 1) +
                        "; only %s and %% are understood");
        }
        ++i;
    }
    if (next != args.end())
        throw Error("format \"" + format + "\" uses " + std::to_string(next - args.begin()) +
                    " of the " + std::to_string(args.size()) + " arguments given");
    return out;
}

}  // namespace vrisk::host
