/*
 * Parses text strictly into a 32-bit integer: leading spaces, a sign, a base prefix, then digits,
 * each checked against the base's limit at once, so the 64-bit sum never overflows.
 */
#include "host/str_to_int.h"

#include "host/errors.h"

namespace vrisk::host {
namespace {

[[noreturn]] void NotAnInteger(const std::string& text) {
    throw ConvertError("'" + text + "' is not a valid integer value");
}

int DigitValue(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // A digit outside the base counts as invalid: 'a' in decimal gives -1.
    return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // No digits after a sign or prefix, as in "-" or "0x", is invalid.
    if (i == text.size()) NotAnInteger(text);

    // Decimal must fit the signed range; hexadecimal may use all 32 bits, as a
    // bit pattern ($FFFFFFFF is -1). Anything larger is not a valid integer.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        // Trailing spaces or any other character after the digits fail here.
        if (d < 0) NotAnInteger(text);
        value = value * base + static_cast<unsigned>(d);
        if (value > limit) NotAnInteger(text);
    }
    auto bits = static_cast<std::uint32_t>(value);
    // Negation in unsigned arithmetic: "-2147483648" reaches the limit 0x80000000 exactly and
    // stays 0x80000000, INT32_MIN; "-$1" gives 0xFFFFFFFF, -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

}  // namespace vrisk::host
