/*
 * Lenient text helpers. Two integer parsers share one digit walk: one wraps at 32 bits and the
 * other clamps at the int64 maximum. CharAtIndex reads a 1-based character, and SafeFormat turns a
 * format failure into text.
 */
#include "support/text_routines.h"

#include "host/errors.h"
#include "host/utf8.h"

namespace vrisk {

namespace {

// The loose integer syntax: spaces skipped, a '-' anywhere makes the number
// negative, digits until any other character. Hands each digit on; returns
// whether the number is negative.
template <typename OnDigit>
bool WalkLooseDigits(const std::string& text, OnDigit onDigit) {
    bool negative = false;
    for (const char c : text) {
        // With " 1-2x3", the spaces are skipped, 1 and 2 are digits, '-' sets negative and 'x'
        // stops the walk, giving -12.
        if (c == ' ') continue;
        if (c == '-') {
            negative = true;
        } else if (c >= '0' && c <= '9') {
            onDigit(static_cast<unsigned>(c - '0'));
        } else {
            break;
        }
    }
    return negative;
}

}  // namespace

std::int32_t ParseIntLoose(const std::string& text) {
    std::uint32_t value = 0;
    // Wraps modulo 2^32, so "4294967297" gives 1; the negation is done in unsigned arithmetic.
    const bool negative = WalkLooseDigits(text, [&](unsigned digit) { value = value * 10u + digit; });
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::int64_t ParseIntLooseSaturated(const std::string& text) {
    constexpr std::uint64_t kLargest = 0x7FFFFFFFFFFFFFFFull;
    std::uint64_t value = 0;
    const bool negative = WalkLooseDigits(text, [&](unsigned digit) {
        // Checks before multiplying, so value stays at kLargest once the next digit would pass it:
        // "99999999999999999999" gives 9223372036854775807, and with a '-' gives
        // -9223372036854775807.
        value = value > (kLargest - digit) / 10u ? kLargest : value * 10u + digit;
    });
    const auto magnitude = static_cast<std::int64_t>(value);
    return negative ? -magnitude : magnitude;
}

char32_t CharAtIndex(const std::string& text, std::size_t index) {
    // 1-based: index 1 is the first character, and 0 gives 0.
    return index >= 1 ? utf8::At(text, index - 1) : 0;
}

std::string SafeFormat(const std::string& format, host::FormatArgs args) {
    try {
        return host::Format(format, args);
    } catch (const host::Error& error) {
        // Returns the error and the format itself as text instead of passing the error on; this
        // second Format call is outside the try.
        return host::Format("Format() error in program!\r\nError:\r\n%s\r\nFormat:\r\n%s",
                            {error.what(), format});
    }
}

}  // namespace vrisk
