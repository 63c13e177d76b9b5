#pragma once
// Standard output and standard error of a GUI program: it has them only when
// whoever started it gave it them (2> in a console, a pipe), or through the
// console it was started from.

#include <string>

namespace vrisk::host::win32 {

enum class Stream { Output, Error };

// Writes `text` (UTF-8) to the stream when the process has one: a file or a
// pipe as it is, a console as UTF-16. With `parentConsole`, a program given
// no handle writes to the console of the process that started it, if any.
void WriteTo(Stream stream, const std::string& text, bool parentConsole);

}  // namespace vrisk::host::win32
