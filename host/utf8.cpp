#include "host/utf8.h"

namespace vrisk::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

bool IsScalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

}  // namespace

Step Decode(const std::string& text, std::size_t offset) {
    if (offset >= text.size()) return {};
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;  // below this the sequence is an overlong form
    if ((lead & 0xE0u) == 0xC0u) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0u) == 0xE0u) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8u) == 0xF0u) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    if (offset + length > text.size()) return {kReplacement, 1, false};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[offset + i]);
        if (!IsContinuation(byte)) return {kReplacement, 1, false};
        value = (value << 6) | (byte & 0x3Fu);
    }
    if (value < smallest || !IsScalar(value)) return {kReplacement, 1, false};
    return {value, length, true};
}

void Append(std::string& text, char32_t c) {
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0u | (c >> 6));
        text += static_cast<char>(0x80u | (c & 0x3Fu));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0u | (c >> 12));
        text += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
        text += static_cast<char>(0x80u | (c & 0x3Fu));
    } else {
        text += static_cast<char>(0xF0u | (c >> 18));
        text += static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
        text += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
        text += static_cast<char>(0x80u | (c & 0x3Fu));
    }
}

std::string Encode(char32_t character) {
    std::string text;
    Append(text, character);
    return text;
}

std::string Encode(const std::u32string& characters) {
    std::string text;
    for (const char32_t c : characters) Append(text, c);
    return text;
}

std::size_t Length(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += Decode(text, at).length) ++count;
    return count;
}

std::size_t OffsetOf(const std::string& text, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < index && at < text.size(); ++n) at += Decode(text, at).length;
    return at;
}

std::string Prefix(const std::string& text, std::size_t count) {
    return text.substr(0, OffsetOf(text, count));
}

std::string From(const std::string& text, std::size_t index) { return text.substr(OffsetOf(text, index)); }

char32_t At(const std::string& text, std::size_t index) {
    const std::size_t at = OffsetOf(text, index);
    return at < text.size() ? Decode(text, at).character : 0;
}

bool IsValid(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const Step step = Decode(text, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

std::u16string ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Step step = Decode(text, at);
        at += step.length;
        const char32_t c = step.character;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800u + ((c - 0x10000u) >> 10));
            out += static_cast<char16_t>(0xDC00u + ((c - 0x10000u) & 0x3FFu));
        }
    }
    return out;
}

std::string FromUtf16(const char16_t* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == length) break;  // half a pair, cut off at the end
            const char32_t low = text[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                Append(out, 0x10000u + ((unit - 0xD800u) << 10) + (low - 0xDC00u));
                ++i;
                continue;
            }
            Append(out, kReplacement);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            Append(out, kReplacement);
        } else {
            Append(out, unit);
        }
    }
    return out;
}

std::string FromUtf16(const std::u16string& text) { return FromUtf16(text.data(), text.size()); }

}  // namespace vrisk::utf8
