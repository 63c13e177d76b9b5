#pragma once
// UTF-8, the one text encoding inside vrisk: walking a text character by
// character, counting and cutting by characters, and converting at the edges
// of hosts that speak UTF-16. A byte that does not belong to a valid sequence
// counts as one character of its own, so texts that are not UTF-8 are still
// cut and counted byte by byte, as before.

#include <cstddef>
#include <string>

namespace vrisk::utf8 {

// One step through a text: the character at a byte offset and how many bytes
// it takes. An invalid byte gives valid = false, length 1 and U+FFFD.
struct Step {
    char32_t character = 0;
    std::size_t length = 0;
    bool valid = false;
};
Step Decode(const std::string& text, std::size_t offset);

// Appends a code point (U+FFFD for one that is not a Unicode scalar value).
void Append(std::string& text, char32_t character);
std::string Encode(char32_t character);
std::string Encode(const std::u32string& characters);

// Number of characters.
std::size_t Length(const std::string& text);

// Byte offset of the character at `index`; the text's size when it is shorter.
std::size_t OffsetOf(const std::string& text, std::size_t index);

// The first `count` characters, never cutting one in two.
std::string Prefix(const std::string& text, std::size_t count);

// The characters from `index` on.
std::string From(const std::string& text, std::size_t index);

// The character at 0-based `index`, or 0 past the end.
char32_t At(const std::string& text, std::size_t index);

bool IsValid(const std::string& text);

// UTF-16 conversions for hosts that speak it. Invalid input becomes U+FFFD,
// except that a high surrogate cut off at the very end (a title cut short in
// the middle of a pair) is dropped.
std::u16string ToUtf16(const std::string& text);
std::string FromUtf16(const std::u16string& text);
std::string FromUtf16(const char16_t* text, std::size_t length);

}  // namespace vrisk::utf8
