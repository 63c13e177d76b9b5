#include "host/gtk/gtk_text.h"

#include "host/utf8.h"

namespace vrisk::host::gtk {

std::string ForGtk(const std::string& text) {
    if (utf8::IsValid(text)) return text;
    std::string valid;
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Step step = utf8::Decode(text, at);
        utf8::Append(valid, step.valid ? step.character : U'\uFFFD');
        at += step.length;
    }
    return valid;
}

}  // namespace vrisk::host::gtk
