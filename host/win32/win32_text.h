#pragma once
// UTF-8 inside, UTF-16 at the Windows calls.

#include <string>

#include "host/utf8.h"

namespace vrisk::host::win32 {

// wchar_t is UTF-16 on Windows.
inline std::wstring Wide(const std::string& text) {
    const std::u16string units = utf8::ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

inline std::string Narrow(const wchar_t* text, std::size_t length) {
    return utf8::FromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

inline std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

}  // namespace vrisk::host::win32
