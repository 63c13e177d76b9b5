#pragma once
// What a run reads besides its arguments: standard input, or a file named by
// its path (UTF-8), for a text to type or runes to run. Each platform reads
// in its own way (Windows takes paths in UTF-16; a pipe must be waited for
// without deafness to a stop); the program's start installs its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vrisk::host {

class InputStream {
public:
    virtual ~InputStream() = default;

    enum class Status {
        Data,     // `got` bytes were read
        Waiting,  // nothing came within the wait; more may come
        End,      // the end: nothing more will come
    };
    // Reads up to `size` bytes into `buffer`, waiting at most `waitMs` for
    // some to come. A read that fails throws host::Error in the system's words.
    virtual Status Read(char* buffer, std::size_t size, std::uint32_t waitMs, std::size_t& got) = 0;

    // Whether it can be read again from its start (a regular file), and goes
    // back there; a pipe, a terminal or a device cannot.
    virtual bool Rewind() = 0;
};

class InputFiles {
public:
    virtual ~InputFiles() = default;
    // The file at `path`; throws host::Error naming the path and what the
    // system said when it cannot be opened.
    virtual std::unique_ptr<InputStream> Open(const std::string& path) = 0;
    // The process's standard input; throws host::Error when it has none.
    virtual std::unique_ptr<InputStream> StandardInput() = 0;
};

// What the program reads through. Set once at start (or by a test fixture);
// throws host::Error when nothing was installed.
InputFiles& inputFiles();
void SetInputFiles(InputFiles* files);

}  // namespace vrisk::host
