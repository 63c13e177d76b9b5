#pragma once
// Strict integer conversion of the toolkit.

#include <cstdint>
#include <string>

namespace vrisk::host {

// Optional leading spaces, optional sign, then decimal digits, or hexadecimal after
// "$", "x" or "0x" (either case); nothing may follow. Throws ConvertError
// "'<text>' is not a valid integer value" otherwise. Values wrap to 32 bits.
std::int32_t StrToInt(const std::string& text);

}  // namespace vrisk::host
