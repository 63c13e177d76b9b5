#pragma once
// A small JSON reader, enough for what the desktops answer (sway's IPC, the
// window reports of KWin's script and of GNOME Shell's extension): the whole
// text into a tree of values. Malformed text gives no value at all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrisk::host::json {

class Value {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool IsString() const { return kind_ == Kind::String; }
    bool AsBool() const { return kind_ == Kind::Bool && bool_; }
    double AsNumber() const { return kind_ == Kind::Number ? number_ : 0; }
    const std::string& AsString() const { return string_; }
    // An array's elements; empty for anything else.
    const std::vector<Value>& Items() const;
    // An object's member of this name (the first, if repeated); null when
    // there is none or this is no object.
    const Value* Member(std::string_view name) const;

    static Value Null() { return Value(Kind::Null); }
    static Value Bool(bool b);
    static Value Number(double n);
    static Value String(std::string s);
    static Value Array(std::vector<Value> items);
    static Value Object(std::vector<std::string> names, std::vector<Value> values);

private:
    explicit Value(Kind kind) : kind_(kind) {}

    Kind kind_;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Value> items_;     // an array's elements, an object's values
    std::vector<std::string> names_;  // an object's member names
};

// The value `text` holds (surrounding white space allowed); nullopt when it
// is not JSON, or nests deeper than any answer of a compositor does.
std::optional<Value> Parse(std::string_view text);

}  // namespace vrisk::host::json
