#pragma once
// Small text routines the window and the command interpreter lean on.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/format.h"

namespace vrisk {

// A forgiving number reader: spaces are skipped, every "-" makes the result
// negative, digits accumulate (wrapping at 32 bits), anything else ends the walk.
std::int32_t ParseIntLoose(const std::string& text);

// The same reading in 64 bits, without wrapping: a number too large for them
// gives the largest (or, negative, the smallest) 64-bit value.
std::int64_t ParseIntLooseSaturated(const std::string& text);

// The character at 1-based `index` (counting characters, not bytes), or NUL
// past the end.
char32_t CharAtIndex(const std::string& text, std::size_t index);

// Format that never fails: a mismatch gives a text naming the error and the format.
std::string SafeFormat(const std::string& format, host::FormatArgs args = {});

}  // namespace vrisk
