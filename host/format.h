#pragma once
// The toolkit's Format: "%s" takes the next argument, a text or a single
// character; "%%" is a percent sign. A format that asks for more arguments than
// it is given, leaves some unused, or holds any other "%" sequence raises
// host::Error with a message that names the format.

#include <concepts>
#include <initializer_list>
#include <string>
#include <utility>

namespace vrisk::host {

// One argument of Format: a text or a single character.
class FormatArg {
public:
    FormatArg(std::string text) : text_(std::move(text)) {}
    FormatArg(const char* text) : text_(text) {}
    FormatArg(char ch) : text_(1, ch) {}
    // Numbers are not characters; passing one is a mistake the compiler should catch.
    template <std::integral T>
        requires(!std::same_as<T, char>)
    FormatArg(T) = delete;

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

using FormatArgs = std::initializer_list<FormatArg>;

std::string Format(const std::string& format, FormatArgs args);

}  // namespace vrisk::host
