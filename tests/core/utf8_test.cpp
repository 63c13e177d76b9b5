// UTF-8 walking and the UTF-16 conversions at the hosts' edges.

#include <gtest/gtest.h>

#include <string>

#include "host/utf8.h"

namespace vrisk {
namespace {

TEST(Utf8, DecodesValidSequencesAndOnlyThose) {
    const struct {
        std::string text;
        char32_t character;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"a", U'a', 1, true},
        {"\xC3\xA9", U'\u00e9', 2, true},
        {"\xE2\x82\xAC", U'\u20ac', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xC3", 0xFFFD, 1, false},              // cut short
        {"\xC3(", 0xFFFD, 1, false},             // not a continuation byte
        {"\xC0\xAF", 0xFFFD, 1, false},          // an overlong "/"
        {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // beyond U+10FFFF
        {"\x80", 0xFFFD, 1, false},
        {"\xFF", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        const utf8::Step step = utf8::Decode(c.text, 0);
        EXPECT_EQ(step.character, c.character) << c.text;
        EXPECT_EQ(step.length, c.length) << c.text;
        EXPECT_EQ(step.valid, c.valid) << c.text;
    }
}

TEST(Utf8, CountsAndCutsByCharactersWithABadByteAsOne) {
    const std::string text = "a\u00e9\u65e5\xFF" "b";
    EXPECT_EQ(utf8::Length(text), 5u);
    EXPECT_EQ(utf8::Prefix(text, 2), "a\u00e9");
    EXPECT_EQ(utf8::Prefix(text, 4), "a\u00e9\u65e5\xFF");
    EXPECT_EQ(utf8::Prefix(text, 99), text);
    EXPECT_EQ(utf8::From(text, 2), "\u65e5\xFF" "b");
    EXPECT_EQ(utf8::At(text, 2), U'\u65e5');
    EXPECT_EQ(utf8::At(text, 5), 0u);
}

TEST(Utf8, ConvertsToAndFromUtf16) {
    const std::string text = "Gr\u00fc\u00dfe \u2014 5 \u20ac, \u03a9, \u65e5\u672c \U0001F600";
    EXPECT_EQ(utf8::FromUtf16(utf8::ToUtf16(text)), text);
    EXPECT_EQ(utf8::ToUtf16("\U0001F600"), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(utf8::ToUtf16("a\xFF"), std::u16string(u"a\xFFFD"));
    // A title cut in the middle of a pair loses the half, and a lone low
    // surrogate becomes U+FFFD.
    EXPECT_EQ(utf8::FromUtf16(std::u16string(u"ab\xD83D")), "ab");
    EXPECT_EQ(utf8::FromUtf16(std::u16string(u"a\xDE00" "b")), "a\uFFFD" "b");
}

}  // namespace
}  // namespace vrisk
