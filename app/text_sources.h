#pragma once
// Where a "t" item's text and an "@" item's runes come from: the item itself,
// standard input ("-") or a file ("@PATH"). Each is read and checked to be
// text before anything of it is typed or run; a file is then typed as it is
// read again, so that a text of any length streams.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/input_files.h"
#include "keys/sendkeys.h"

namespace vrisk {

// Standard input is read once in a process: a second "t-" or "@-" would find
// it empty, and is refused instead. Cleared by ResetRunState.
extern bool StandardInputTaken;

// What may be kept in memory of a text or runes that cannot be read twice
// (standard input, a pipe), and how long such a source may give nothing
// before it counts as stuck.
inline constexpr std::size_t kLongestInMemory = 64u << 20;
inline constexpr std::uint32_t kLongestSilenceMs = 60000;

// Checks bytes, as they come, to be what they must be: UTF-8, and for a text
// to type no control characters but tab, line feed and carriage return (a
// text is typed as it is: Escape or Control+C keys would do things); runes
// may hold any but NUL. A byte order mark at the start is skipped. A fault
// throws host::Error naming `what`, the byte offset and the line.
class TextCheck {
public:
    enum class Kind { Text, Runes };
    // `consequence` ends the message; by default what a fault found before
    // anything was typed or run means.
    TextCheck(Kind kind, std::string what, std::string consequence = "");
    // Checks `bytes` after those checked before; returns them without the
    // bytes of a character cut off at their end (carried to the next call)
    // and without a byte order mark at the start.
    std::string Add(const std::string& bytes);
    // The end: a character cut off there is a fault.
    void Finish();

private:
    [[noreturn]] void Fault(const std::string& what, std::uint64_t offset) const;

    Kind kind_;
    std::string what_;
    std::string consequence_;
    std::string carried_;
    std::uint64_t offset_ = 0;  // of the first byte not yet checked (carried_ comes before it)
    std::uint64_t line_ = 1;
};

// A "t" or "@" item whose argument names nothing it could read ("t-x", "t@").
class BadSourceArgument : public host::Error {
public:
    using host::Error::Error;
};

// A "t" item's text, read and checked, nothing of it typed yet.
class ItemText : public TextPieces {
public:
    // What the item's argument names: "-" standard input, "@PATH" a file,
    // anything else the text itself. Throws host::Error for a text that
    // cannot be read or is not text, BadSourceArgument for a text given
    // with "-" or "@" that names nothing (those are given with "k");
    // nullptr when the program was stopped while it waited for the text.
    static std::unique_ptr<ItemText> Read(const std::string& argument);
};

// The items of an "@" item's runes: its path's file, or with "-" standard
// input, split by the command window's rules with comment lines left out.
// Throws host::Error; nothing when the program was stopped meanwhile.
std::optional<std::vector<std::string>> ReadRunes(const std::string& argument);

}  // namespace vrisk
