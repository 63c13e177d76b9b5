#include "host/win32/win32_input_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/errors.h"
#include "host/win32/win32_handles.h"
#include "host/win32/win32_text.h"

namespace vrisk::host::win32 {
namespace {

constexpr DWORD kChunk = 64 * 1024;

std::string SystemWords(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = length > 0 ? Narrow(text, length) : "error " + std::to_string(error);
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words;
}

// A file on a disk: ReadFile never waits long for it.
class DiskStream final : public InputStream {
public:
    DiskStream(HANDLE handle, bool owned, std::string name) : handle_(handle), owned_(owned), name_(std::move(name)) {}
    ~DiskStream() override {
        if (owned_) ::CloseHandle(handle_);
    }
    DiskStream(const DiskStream&) = delete;
    DiskStream& operator=(const DiskStream&) = delete;

    Status Read(char* buffer, std::size_t size, std::uint32_t, std::size_t& got) override {
        DWORD read = 0;
        got = 0;
        if (!::ReadFile(handle_, buffer, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &read, nullptr))
            throw Error("cannot read " + name_ + ": " + SystemWords(::GetLastError()));
        if (read == 0) return Status::End;
        got = read;
        return Status::Data;
    }

    bool Rewind() override {
        LARGE_INTEGER start{};
        return ::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) != FALSE;
    }

private:
    HANDLE handle_;
    bool owned_;
    std::string name_;
};

// What a pipe's reader thread and the stream share. The thread may stay
// blocked in ReadFile after the stream has gone (nothing more was written):
// whichever of the two lets go last frees it.
struct PipeShared {
    HANDLE handle = nullptr;
    bool ownsHandle = false;
    HANDLE ready = nullptr;  // manual reset: set while there is data, an end or an error
    CRITICAL_SECTION lock{};
    std::string data;
    bool ended = false;
    DWORD error = 0;
    LONG references = 2;
    char chunk[kChunk];  // the thread's own

    void Release() {
        if (::InterlockedDecrement(&references) != 0) return;
        if (ownsHandle) ::CloseHandle(handle);
        ::CloseHandle(ready);
        ::DeleteCriticalSection(&lock);
        delete this;
    }
};

// The reader thread: a blocking ReadFile after another, each piece handed
// over at once. No C++ exception may leave it.
DWORD WINAPI ReadPipe(void* parameter) {
    auto* shared = static_cast<PipeShared*>(parameter);
    char* const chunk = shared->chunk;
    for (bool more = true; more;) {
        DWORD read = 0;
        const BOOL ok = ::ReadFile(shared->handle, chunk, kChunk, &read, nullptr);
        const DWORD error = ok ? 0 : ::GetLastError();
        ::EnterCriticalSection(&shared->lock);
        try {
            if (read > 0) shared->data.append(chunk, read);
        } catch (...) {
            shared->error = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (!ok && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) shared->error = error;
        if (!ok || read == 0 || shared->error != 0) shared->ended = true;
        more = !shared->ended;
        ::SetEvent(shared->ready);
        ::LeaveCriticalSection(&shared->lock);
    }
    shared->Release();
    return 0;
}

class PipeStream final : public InputStream {
public:
    PipeStream(HANDLE handle, bool owned, std::string name) : name_(std::move(name)) {
        shared_ = new PipeShared;
        shared_->handle = handle;
        shared_->ownsHandle = owned;
        shared_->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ::InitializeCriticalSection(&shared_->lock);
        HANDLE thread = shared_->ready == nullptr ? nullptr : ::CreateThread(nullptr, 0, ReadPipe, shared_, 0, nullptr);
        if (thread == nullptr) {
            const DWORD error = ::GetLastError();
            shared_->references = 1;
            shared_->Release();
            throw Error("cannot read " + name_ + ": " + SystemWords(error));
        }
        ::CloseHandle(thread);
    }
    ~PipeStream() override { shared_->Release(); }
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    Status Read(char* buffer, std::size_t size, std::uint32_t waitMs, std::size_t& got) override {
        got = 0;
        for (int pass = 0; pass < 2; ++pass) {
            ::EnterCriticalSection(&shared_->lock);
            if (!shared_->data.empty()) {
                got = std::min(size, shared_->data.size());
                std::memcpy(buffer, shared_->data.data(), got);
                shared_->data.erase(0, got);
                if (shared_->data.empty() && !shared_->ended) ::ResetEvent(shared_->ready);
                ::LeaveCriticalSection(&shared_->lock);
                return Status::Data;
            }
            const bool ended = shared_->ended;
            const DWORD error = shared_->error;
            ::LeaveCriticalSection(&shared_->lock);
            if (error != 0) throw Error("cannot read " + name_ + ": " + SystemWords(error));
            if (ended) return Status::End;
            if (pass == 0) ::WaitForSingleObject(shared_->ready, waitMs);
        }
        return Status::Waiting;
    }

    bool Rewind() override { return false; }

private:
    PipeShared* shared_ = nullptr;
    std::string name_;
};

std::unique_ptr<InputStream> StreamOf(HANDLE handle, bool owned, const std::string& name) {
    if (::GetFileType(handle) == FILE_TYPE_DISK) return std::make_unique<DiskStream>(handle, owned, name);
    return std::make_unique<PipeStream>(handle, owned, name);
}

}  // namespace

std::unique_ptr<InputStream> Win32InputFiles::Open(const std::string& path) {
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw Error("cannot open " + path + ": " + SystemWords(::GetLastError()));
    return StreamOf(handle, true, path);
}

std::unique_ptr<InputStream> Win32InputFiles::StandardInput() {
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) == FILE_TYPE_UNKNOWN)
        throw Error("there is no standard input (give the text through a pipe: ... | vrisk.exe go ...)");
    DWORD mode = 0;
    // A console gives its own code page, not UTF-8, and a user's typing.
    if (::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode))
        throw Error("standard input is a console: give the text through a pipe or a file");
    return StreamOf(handle, false, "standard input");
}

}  // namespace vrisk::host::win32
