#pragma once
// Texts handed to GTK, which takes only UTF-8.

#include <string>

namespace vrisk::host::gtk {

// The text itself when it is UTF-8; otherwise each byte that belongs to no
// character (an argument the shell passed in another encoding) becomes U+FFFD.
std::string ForGtk(const std::string& text);

}  // namespace vrisk::host::gtk
