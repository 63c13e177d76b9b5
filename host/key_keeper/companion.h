#pragma once
// The platform's part of the keeper: where the page lives, how the keeper
// process is started and told that its parent is ending. One of
// keeper_posix.cpp and keeper_win32.cpp defines it.

#include <cstdint>
#include <span>
#include <string>

#include "host/key_keeper/keeper.h"

namespace vrisk::host::key_keeper {

// The argument a keeper is started with. Not in --help: it is the
// program's own.
inline constexpr const char* kKeeperArgument = "--key-keeper";

// The keeper's deadline once its parent has gone, and the parent's for its
// keeper when it ends normally.
inline constexpr unsigned kLetGoWithinMs = 900;
inline constexpr unsigned kEndWithinMs = 1000;

// The keeper's work once its parent has gone (or said it is ending): what
// the page holds let go of with the routine of its desktop. The exit status.
int LetGoOfWhatIsKept(const KeptKeys& kept, std::span<const LetGoRoutine> routines, ReportLine report);

// What the keeper says when it was not started by a vrisk that gave it a
// page and a watch of itself.
void RefuseToServe(ReportLine report);

class Keeper::Companion {
public:
    // A page shared with keeper processes when the program starts them
    // (ServeIfKeeper said so); one in this process's memory otherwise, and
    // when the shared one cannot be made (Ensure reports that).
    Companion();
    // Tells the keeper that its parent is ending and waits, a second at
    // most, for it to end.
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // A zeroed page, for the life of this object.
    void* page() const { return page_; }
    // A keeper runs: started, or started again after it has gone. Nothing
    // for a program that starts none. Throws host::Error when it cannot.
    void Ensure();

private:
    void Start();
    // Waits (bounded) for a keeper that was told to end, or has gone.
    void Reap();

    void* page_ = nullptr;
    bool shared_ = false;
    // Why the shared page could not be made, for Ensure to throw.
    std::string failure_;
    // POSIX: the page's memfd, the keeper's pid and the write end of the
    // pipe it watches. Windows: the mapping, the keeper's process and the
    // event that says the parent is ending.
    std::intptr_t pageHandle_ = -1;
    std::intptr_t process_ = -1;
    std::intptr_t watch_ = -1;
};

}  // namespace vrisk::host::key_keeper
