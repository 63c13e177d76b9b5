/*
 * Turns a "t" item's argument into text to type and an "@" item's argument into runes, taken from
 * standard input, a file or the argument itself. Every byte passes through a TextCheck, which
 * decodes UTF-8 across read boundaries by carrying a cut-off character to the next Add, and throws
 * on a fault. Sources that cannot be read twice are read whole by ReadWhole, bounded in size and
 * in silence, and handed out by MemoryText. A rewindable file is checked by CheckWholeFile,
 * rewound, and typed by FileText, which checks it again as it goes.
 */
#include "app/text_sources.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/delimited_text.h"
#include "host/errors.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "host/utf8.h"
#include "support/run_control.h"

namespace vrisk {

bool StandardInputTaken = false;

namespace {

// Size of each read when a source is read through; pieces handed out for typing are about kPiece
// bytes, stretched to the end of a character.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kPiece = 4096;
constexpr const char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string Where(std::uint64_t offset, std::uint64_t line) {
    char text[80];
    std::snprintf(text, sizeof text, "byte offset %llu (line %llu)", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(line));
    return text;
}

std::string CodePoint(char32_t c) {
    char text[16];
    // At least four hex digits: a tab gives "U+0009".
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// The bytes from `at` begin a character whose rest has not come yet.
bool CutOff(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The sequence length a lead byte announces: 110xxxxx two, 1110xxxx three, 11110xxx four;
    // anything else (ASCII, a continuation byte, an invalid lead) is no cut-off.
    const std::size_t length = (lead & 0xE0u) == 0xC0u   ? 2
                               : (lead & 0xF0u) == 0xE0u ? 3
                               : (lead & 0xF8u) == 0xF0u ? 4
                                                         : 0;
    // If the whole sequence fits in the text, the bytes are truly invalid. Otherwise every byte
    // after the lead must be a continuation: with 0xE2 0x82 at the end, three are announced, two
    // are there, and 0x82 is 10xxxxxx, so it counts as cut off.
    if (length == 0 || text.size() - at >= length) return false;
    for (std::size_t i = at + 1; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) return false;
    return true;
}

std::string StandardInputName() { return "standard input"; }

// Standard input, taken once in a process.
std::unique_ptr<host::InputStream> TakeStandardInput() {
    // Checked before the host is asked for the stream, and the flag is set only once the stream
    // was got, so a throwing StandardInput leaves it unclaimed.
    if (StandardInputTaken)
        throw host::Error("standard input was read already, by an earlier \"t-\" or \"@-\": it is read once");
    auto stream = host::inputFiles().StandardInput();
    StandardInputTaken = true;
    return stream;
}

// Reads the whole of a stream that cannot be read twice, checked as it
// comes. Nothing when the program was stopped meanwhile.
std::optional<std::string> ReadWhole(host::InputStream& stream, TextCheck& check, const std::string& what) {
    std::string whole;
    std::string buffer(kReadSize, '\0');
    host::System& sys = host::system();
    // Time of the last data, so the silence limit counts from the last bytes received, not from
    // the start.
    std::uint64_t lastDataUs = sys.PreciseTimeUs();
    for (;;) {
        std::size_t got = 0;
        switch (stream.Read(buffer.data(), buffer.size(), host::kStopCheckMs, got)) {
            case host::InputStream::Status::Data:
                whole += check.Add(buffer.substr(0, got));
                // The limit counts checked bytes kept; carried bytes of a cut-off character are
                // not yet in whole.
                if (whole.size() > kLongestInMemory)
                    throw host::Error(what + " holds more than " + std::to_string(kLongestInMemory >> 20) +
                                      " MiB, more than is kept in memory (a file is not kept: give it by its path)");
                lastDataUs = sys.PreciseTimeUs();
                break;
            case host::InputStream::Status::Waiting:
                // The window stays alive and a stop is heard while the text is awaited.
                host::application().ProcessMessages();
                if (!RunMayGoOn()) return std::nullopt;
                // In microseconds: 60000 ms is compared as 60,000,000 us since the last data.
                if (sys.PreciseTimeUs() - lastDataUs >= std::uint64_t{kLongestSilenceMs} * 1000u)
                    throw host::Error(what + " gave nothing for " + std::to_string(kLongestSilenceMs / 1000) +
                                      " s and did not end");
                break;
            case host::InputStream::Status::End:
                check.Finish();
                return whole;
        }
        // Checked after data too, so a source that never waits still lets a stop end the read.
        if (!RunMayGoOn()) return std::nullopt;
    }
}

// A text kept in memory, handed out in pieces of whole characters.
class MemoryText final : public ItemText {
public:
    explicit MemoryText(std::string text) : text_(std::move(text)) {}
    bool Next(std::string& piece) override {
        if (at_ >= text_.size()) return false;
        // A piece ends about kPiece bytes on and is pushed past continuation bytes, so no
        // character is split: if byte 4096 is the second byte of a two-byte character, the piece
        // takes 4097 bytes.
        std::size_t end = std::min(text_.size(), at_ + kPiece);
        while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0u) == 0x80u) ++end;
        piece = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// A file checked whole once, typed as it is read a second time, and checked
// again on the way: it may have changed since.
class FileText final : public ItemText {
public:
    FileText(std::unique_ptr<host::InputStream> stream, const std::string& what)
        : stream_(std::move(stream)),
          check_(TextCheck::Kind::Text, what, "it changed after it was read, and was typed up to there") {}
    bool Next(std::string& piece) override {
        std::string buffer(kPiece, '\0');
        for (;;) {
            if (ended_) return false;
            std::size_t got = 0;
            switch (stream_->Read(buffer.data(), buffer.size(), host::kStopCheckMs, got)) {
                case host::InputStream::Status::Data:
                    piece = check_.Add(buffer.substr(0, got));
                    // A read may hold only bytes of a cut-off character, which Add keeps back and
                    // returns empty; reading goes on rather than handing out an empty piece.
                    if (!piece.empty()) return true;
                    break;
                case host::InputStream::Status::Waiting:
                    break;
                case host::InputStream::Status::End:
                    ended_ = true;
                    // Finish throws if the file now ends inside a character.
                    check_.Finish();
                    return false;
            }
        }
    }

private:
    std::unique_ptr<host::InputStream> stream_;
    TextCheck check_;
    bool ended_ = false;
};

// Checks a file that can be read twice from end to end, keeping nothing;
// false when the program was stopped meanwhile.
bool CheckWholeFile(host::InputStream& stream, const std::string& what) {
    // The default consequence applies: a fault found here is found before anything is typed.
    TextCheck check(TextCheck::Kind::Text, what);
    std::string buffer(kReadSize, '\0');
    for (;;) {
        std::size_t got = 0;
        const auto status = stream.Read(buffer.data(), buffer.size(), host::kStopCheckMs, got);
        if (status == host::InputStream::Status::End) break;
        // A Waiting status checks nothing and only gives a stop its chance.
        if (status == host::InputStream::Status::Data) check.Add(buffer.substr(0, got));
        if (!RunMayGoOn()) return false;
    }
    check.Finish();
    return true;
}

}  // namespace

TextCheck::TextCheck(Kind kind, std::string what, std::string consequence)
    : kind_(kind), what_(std::move(what)), consequence_(std::move(consequence)) {
    // Empty means the default: for a text nothing was typed, for runes no item was run.
    if (consequence_.empty()) consequence_ = kind == Kind::Text ? "nothing of it was typed" : "no item of it was run";
}

std::string TextCheck::Add(const std::string& bytes) {
    // Carried bytes go in front, and base is the source offset of text's first byte. Example: 10
    // bytes ending in 2 of a cut-off character leave offset_ 10 and carry 2; a next call of 5
    // bytes checks 7 from base 8, and offset_ becomes 15.
    const std::string text = carried_ + bytes;
    const std::uint64_t base = offset_ - carried_.size();
    offset_ += bytes.size();
    carried_.clear();
    std::size_t start = 0;
    // A mark is skipped only at the very start of the source; as carried bytes keep base at 0, a
    // mark cut off by the first call is still found in the next.
    if (base == 0 && text.compare(0, 3, kByteOrderMark) == 0) start = 3;
    std::size_t at = start;
    while (at < text.size()) {
        const utf8::Step step = utf8::Decode(text, at);
        if (!step.valid) {
            // An invalid step at the end may be a character not yet complete; it is kept for the
            // next Add and not returned.
            if (CutOff(text, at)) {
                carried_ = text.substr(at);
                break;
            }
            // Fault never returns, so an invalid character is never counted or returned.
            Fault("invalid UTF-8", base + at);
        }
        const char32_t c = step.character;
        // Among C0 controls a text may hold only tab, line feed and carriage return, and no DEL;
        // runes may hold all but NUL.
        if (kind_ == Kind::Text && ((c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0x7F))
            Fault(CodePoint(c) + ", a control character,", base + at);
        if (kind_ == Kind::Runes && c == 0) Fault("a NUL byte", base + at);
        // Lines are counted by line feeds from 1, so a message names the line of the fault.
        if (c == U'\n') ++line_;
        at += step.length;
    }
    // The result skips the mark and stops before carried bytes, so the returns of all calls joined
    // give the source without its mark.
    return text.substr(start, at - start);
}

void TextCheck::Finish() {
    // Anything still carried is a character the source ended inside; its offset is that of its
    // first byte.
    if (!carried_.empty()) Fault("invalid UTF-8 (a character cut off at the end)", offset_ - carried_.size());
}

void TextCheck::Fault(const std::string& what, std::uint64_t offset) const {
    throw host::Error(what_ + ": " + what + " at " + Where(offset, line_) + "; " + consequence_);
}

std::unique_ptr<ItemText> ItemText::Read(const std::string& argument) {
    // Standard input cannot be read twice, so it is read and checked whole before anything is
    // typed.
    if (argument == "-") {
        auto stream = TakeStandardInput();
        TextCheck check(TextCheck::Kind::Text, StandardInputName());
        auto text = ReadWhole(*stream, check, StandardInputName());
        if (!text) return nullptr;
        return std::make_unique<MemoryText>(std::move(*text));
    }
    // A leading "-" other than "-" alone is refused rather than typed as text.
    if (!argument.empty() && argument[0] == '-')
        throw BadSourceArgument("a text that starts with \"-\" is typed with a k item: t- alone reads standard input");
    if (!argument.empty() && argument[0] == '@') {
        const std::string path = argument.substr(1);
        if (path.empty()) throw BadSourceArgument("t@ names no file: t@PATH types the file at PATH");
        auto stream = host::inputFiles().Open(path);
        // A successful Rewind marks a source that can be read twice: it is checked now and typed
        // while read again, so no copy stays in memory.
        if (stream->Rewind()) {
            if (!CheckWholeFile(*stream, path)) return nullptr;
            // Rewound a second time, to type from the start after the check read it to its end.
            if (!stream->Rewind()) throw host::Error("cannot read " + path + " again from its start");
            return std::make_unique<FileText>(std::move(stream), path);
        }
        // A pipe or a device given by its path: read once, as standard input is.
        TextCheck check(TextCheck::Kind::Text, path);
        auto text = ReadWhole(*stream, check, path);
        if (!text) return nullptr;
        return std::make_unique<MemoryText>(std::move(*text));
    }
    // Anything else is the text itself, checked at once; Finish refuses one ending inside a
    // character.
    TextCheck check(TextCheck::Kind::Text, "the item's text");
    std::string text = check.Add(argument);
    check.Finish();
    return std::make_unique<MemoryText>(std::move(text));
}

std::optional<std::vector<std::string>> ReadRunes(const std::string& argument) {
    if (argument.empty()) throw BadSourceArgument("@ names no file: @PATH runs the runes in the file at PATH");
    const bool standardInput = argument == "-";
    const std::string what = standardInput ? StandardInputName() : argument;
    // The same TakeStandardInput guards "@-" and "t-", so together they get the single read.
    auto stream = standardInput ? TakeStandardInput() : host::inputFiles().Open(argument);
    TextCheck check(TextCheck::Kind::Runes, what);
    auto text = ReadWhole(*stream, check, what);
    if (!text) return std::nullopt;
    // Only text checked whole reaches the split.
    return host::SplitRunes(*text);
}

}  // namespace vrisk
