/*
 * Serves the tests' in-memory files and a standard input that arrives in timed pieces, each as a
 * host::InputStream. Open gives a FileStream that holds a reference to the whole file map and its
 * path, so every Read looks up the content current at that moment and a later SetFile changes what
 * an open stream reads. StandardInput gives each caller a PiecesStream with its own copy of the
 * pieces, timed from the desktop's clock at that call; a read that must wait moves the desktop's
 * clock on. The streams refer to the file map, onRewind and the desktop, so they must not outlive
 * this SimInputFiles.
 */
#include "host/sim/sim_input_files.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/errors.h"

namespace vrisk::sim {
namespace {

// A file, read as the test has it at the time of each read.
class FileStream final : public host::InputStream {
public:
    FileStream(const std::map<std::string, SimInputFiles::File>& files, std::string path,
               const std::function<void(const std::string&)>& onRewind)
        : files_(files), path_(std::move(path)), onRewind_(onRewind) {}
    Status Read(char* buffer, std::size_t size, std::uint32_t, std::size_t& got) override {
        const std::string& content = files_.at(path_).content;
        // At or past the end gives 0, also when a new, shorter content now ends before at_; e.g.
        // 10 bytes, at_ 8, size 4 gives 2.
        got = at_ < content.size() ? std::min(size, content.size() - at_) : 0;
        if (got == 0) return Status::End;
        std::memcpy(buffer, content.data() + at_, got);
        at_ += got;
        return Status::Data;
    }
    bool Rewind() override {
        // A pipe refuses and keeps its position, so what it already gave cannot be read again.
        if (!files_.at(path_).canRewind) return false;
        at_ = 0;
        if (onRewind_) onRewind_(path_);
        return true;
    }

private:
    const std::map<std::string, SimInputFiles::File>& files_;
    std::string path_;
    // A reference to the onRewind member, so a handler set after Open is still called.
    const std::function<void(const std::string&)>& onRewind_;
    std::size_t at_ = 0;
};

// Pieces that come over the desktop's clock: a wait for one moves the clock on.
class PiecesStream final : public host::InputStream {
public:
    PiecesStream(SimDesktop& desktop, SimInputFiles::Pieces pieces)
        : desktop_(desktop), pieces_(std::move(pieces)), start_(desktop.Now()) {}
    Status Read(char* buffer, std::size_t size, std::uint32_t waitMs, std::size_t& got) override {
        got = 0;
        // Every piece given and none half read: the input ends, or, when it never ends, the wait
        // spends the whole waitMs and finds nothing.
        if (next_ == pieces_.pieces.size() && at_ == 0) {
            if (pieces_.ends) return Status::End;
            desktop_.Advance(waitMs);
            return Status::Waiting;
        }
        // Piece n is due at start_ + n * everyMs, the first at once. Both sides are measured from
        // start_ so the wrapping clock compares right: start 0xFFFFFFF0, everyMs 32, piece 1 is
        // due at 0x10, and at now 0xFFFFFFF8 the offset 8 < 32 still waits.
        const std::uint32_t due = start_ + static_cast<std::uint32_t>(next_) * pieces_.everyMs;
        const std::uint32_t now = desktop_.Now();
        if (now - start_ < due - start_) {
            // Moves the clock on by at most waitMs and no further than the due time; a piece still
            // not due leaves the read Waiting.
            desktop_.Advance(std::min(waitMs, due - now));
            if (desktop_.Now() - start_ < due - start_) return Status::Waiting;
        }
        const std::string& piece = pieces_.pieces[next_];
        // A piece larger than the buffer is given over several reads; at_ keeps how much of it
        // went.
        got = std::min(size, piece.size() - at_);
        std::memcpy(buffer, piece.data() + at_, got);
        at_ += got;
        if (at_ == piece.size()) {
            at_ = 0;
            ++next_;
        }
        // An empty piece gives nothing and reports Waiting, while the stream has moved on to the
        // next piece.
        return got == 0 ? Status::Waiting : Status::Data;
    }
    bool Rewind() override { return false; }

private:
    SimDesktop& desktop_;
    SimInputFiles::Pieces pieces_;
    std::uint32_t start_;
    std::size_t next_ = 0;
    std::size_t at_ = 0;
};

}  // namespace

void SimInputFiles::SetFile(const std::string& path, std::string content, bool canRewind) {
    files_[path] = File{std::move(content), canRewind};
}

void SimInputFiles::SetStandardInput(std::vector<std::string> pieces, std::uint32_t everyMs, bool ends) {
    standardInput_ = Pieces{std::move(pieces), everyMs, ends};
    // Undoes an earlier SetNoStandardInput.
    noStandardInput_ = false;
}

std::unique_ptr<host::InputStream> SimInputFiles::Open(const std::string& path) {
    if (files_.count(path) == 0) throw host::Error("cannot open " + path + ": No such file or directory");
    return std::make_unique<FileStream>(files_, path, onRewind);
}

std::unique_ptr<host::InputStream> SimInputFiles::StandardInput() {
    if (noStandardInput_) throw host::Error("there is no standard input");
    ++standardInputTaken_;
    return std::make_unique<PiecesStream>(desktop_, standardInput_);
}

}  // namespace vrisk::sim
