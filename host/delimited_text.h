#pragma once
// The string list's delimited-text splitting, as the command window uses it
// (delimiter ",", quote character '"').

#include <string>
#include <vector>

namespace vrisk::host {

// Characters 1 to 32 separate items, and so does one delimiter among them. A
// quoted item runs to the next lone quote character; two in a row inside it
// stand for one; without a closing quote it runs to the end of the text and
// loses its last character. A delimiter that ends the text adds an empty item.
// A NUL character ends the text.
std::vector<std::string> SplitDelimitedText(const std::string& text, char delimiter = ',',
                                            char quote = '"');

// Runes kept in a file: split as the command window's text is, except that
// a line whose first character other than a blank is "#" is no item.
std::vector<std::string> SplitRunes(const std::string& text);

}  // namespace vrisk::host
