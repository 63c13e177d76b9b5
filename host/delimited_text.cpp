#include "host/delimited_text.h"

#include <cstddef>

namespace vrisk::host {
namespace {

// Bytes 1..32: space and control characters. Bytes 128..255 are ordinary text.
bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

class Cursor {
public:
    Cursor(const std::string& text, bool commentLines) : text_(text), commentLines_(commentLines) {}
    // The text ends at its end or at its first NUL, whichever comes first.
    char At(std::size_t offset = 0) const {
        const std::size_t i = pos_ + offset;
        return i < text_.size() ? text_[i] : '\0';
    }
    bool AtEnd() const { return At() == '\0'; }
    void Step(std::size_t n = 1) { pos_ += n; }
    void SkipBlanks() {
        for (;;) {
            while (IsBlank(At())) Step();
            if (!commentLines_ || At() != '#' || !AtLineStart()) return;
            while (!AtEnd() && At() != '\n') Step();
        }
    }

private:
    // Only blanks since the last line break: SkipBlanks runs between items,
    // so nothing of an item stands before on the line.
    bool AtLineStart() const {
        for (std::size_t i = pos_; i > 0; --i) {
            if (text_[i - 1] == '\n') return true;
            if (!IsBlank(text_[i - 1])) return false;
        }
        return true;
    }

    const std::string& text_;
    bool commentLines_;
    std::size_t pos_ = 0;
};

std::string TakeQuoted(Cursor& c, char quote) {
    std::string item;
    c.Step();  // the opening quote
    for (;;) {
        if (c.AtEnd()) {
            // Unclosed: the item runs to the end and loses its last character.
            if (!item.empty()) item.pop_back();
            return item;
        }
        if (c.At() == quote) {
            if (c.At(1) != quote) {
                c.Step();
                return item;
            }
            item += quote;
            c.Step(2);
            continue;
        }
        item += c.At();
        c.Step();
    }
}

std::string TakePlain(Cursor& c, char delimiter) {
    std::string item;
    while (!c.AtEnd() && !IsBlank(c.At()) && c.At() != delimiter) {
        item += c.At();
        c.Step();
    }
    return item;
}

std::vector<std::string> Split(const std::string& text, char delimiter, char quote, bool commentLines) {
    std::vector<std::string> items;
    Cursor c(text, commentLines);
    c.SkipBlanks();
    while (!c.AtEnd()) {
        items.push_back(c.At() == quote ? TakeQuoted(c, quote) : TakePlain(c, delimiter));
        c.SkipBlanks();
        if (c.At() == delimiter) {
            if (c.At(1) == '\0') items.emplace_back();
            c.Step();
            c.SkipBlanks();
        }
    }
    return items;
}

}  // namespace

std::vector<std::string> SplitDelimitedText(const std::string& text, char delimiter, char quote) {
    return Split(text, delimiter, quote, false);
}

std::vector<std::string> SplitRunes(const std::string& text) { return Split(text, ',', '"', true); }

}  // namespace vrisk::host
