#include "host/json/json_reader.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include "host/utf8.h"

namespace vrisk::host::json {
namespace {

constexpr int kMaxDepth = 200;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Value> Document() {
        auto value = Read(0);
        SkipSpace();
        if (!value || at_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    bool Take(char c) {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    std::optional<Value> Read(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        SkipSpace();
        if (at_ >= text_.size()) return std::nullopt;
        switch (text_[at_]) {
            case '{': return ReadObject(depth);
            case '[': return ReadArray(depth);
            case '"': {
                auto s = ReadString();
                if (!s) return std::nullopt;
                return Value::String(std::move(*s));
            }
            case 't': return Word("true") ? std::optional<Value>(Value::Bool(true)) : std::nullopt;
            case 'f': return Word("false") ? std::optional<Value>(Value::Bool(false)) : std::nullopt;
            case 'n': return Word("null") ? std::optional<Value>(Value::Null()) : std::nullopt;
            default: return ReadNumber();
        }
    }

    std::optional<Value> ReadObject(int depth) {
        ++at_;  // {
        std::vector<std::string> names;
        std::vector<Value> values;
        if (Take('}')) return Value::Object(std::move(names), std::move(values));
        do {
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
            auto name = ReadString();
            if (!name || !Take(':')) return std::nullopt;
            auto value = Read(depth + 1);
            if (!value) return std::nullopt;
            names.push_back(std::move(*name));
            values.push_back(std::move(*value));
        } while (Take(','));
        if (!Take('}')) return std::nullopt;
        return Value::Object(std::move(names), std::move(values));
    }

    std::optional<Value> ReadArray(int depth) {
        ++at_;  // [
        std::vector<Value> items;
        if (Take(']')) return Value::Array(std::move(items));
        do {
            auto value = Read(depth + 1);
            if (!value) return std::nullopt;
            items.push_back(std::move(*value));
        } while (Take(','));
        if (!Take(']')) return std::nullopt;
        return Value::Array(std::move(items));
    }

    std::optional<std::uint32_t> Hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        std::uint32_t v = 0;
        const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, v, 16);
        if (error != std::errc() || end != text_.data() + at_ + 4) return std::nullopt;
        at_ += 4;
        return v;
    }

    std::optional<std::string> ReadString() {
        ++at_;  // "
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const auto unit = Hex4();
                    if (!unit) return std::nullopt;
                    char32_t c32 = *unit;
                    if (c32 >= 0xD800 && c32 < 0xDC00) {
                        // A high surrogate: its low half must follow.
                        if (!Word("\\u")) return std::nullopt;
                        const auto low = Hex4();
                        if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
                        c32 = 0x10000 + ((c32 - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (c32 >= 0xDC00 && c32 < 0xE000) {
                        return std::nullopt;
                    }
                    utf8::Append(out, c32);
                    break;
                }
                default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // JSON's number grammar, read without the locale (unlike strtod).
    std::optional<Value> ReadNumber() {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (at_ < text_.size() && text_[at_] == '0') ++at_;
        else if (!digits()) return std::nullopt;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) return std::nullopt;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return std::nullopt;
        }
        double n = 0;
        const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, n);
        if (error != std::errc() || end != text_.data() + at_) return std::nullopt;
        return Value::Number(n);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

const std::vector<Value>& Value::Items() const {
    static const std::vector<Value> none;
    return kind_ == Kind::Array ? items_ : none;
}

const Value* Value::Member(std::string_view name) const {
    if (kind_ != Kind::Object) return nullptr;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return &items_[i];
    return nullptr;
}

Value Value::Bool(bool b) {
    Value v(Kind::Bool);
    v.bool_ = b;
    return v;
}

Value Value::Number(double n) {
    Value v(Kind::Number);
    v.number_ = n;
    return v;
}

Value Value::String(std::string s) {
    Value v(Kind::String);
    v.string_ = std::move(s);
    return v;
}

Value Value::Array(std::vector<Value> items) {
    Value v(Kind::Array);
    v.items_ = std::move(items);
    return v;
}

Value Value::Object(std::vector<std::string> names, std::vector<Value> values) {
    Value v(Kind::Object);
    v.names_ = std::move(names);
    v.items_ = std::move(values);
    return v;
}

std::optional<Value> Parse(std::string_view text) { return Reader(text).Document(); }

}  // namespace vrisk::host::json
