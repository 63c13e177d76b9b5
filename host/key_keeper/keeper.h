#pragma once
// The keeper of the keys: a second vrisk process, started before the first
// key of a run goes down, that knows at every moment which keys its parent
// holds (the page of kept_keys.h). Should the parent end without letting go
// of them (SIGKILL, a crash, an out-of-memory kill, TerminateProcess), the
// keeper lets go of them through a connection of its own, undoes what was
// bound for the occasion, and ends; when the parent ends normally, the keeper
// ends with it and sends nothing. It never presses a key, and it outlives its
// parent by less than a second.
//
// The keeper is the program itself, started with a private argument; it
// acts only on the page and the watch of its parent that it inherits from
// the process that started it (on Windows its command line gives the
// numbers of the inherited handles), never on a name, a path or a process
// id that another program could reach.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/key_keeper/kept_keys.h"

namespace vrisk::host::key_keeper {

// How a back end lets go of what a parent that has gone left held and bound:
// key-ups only, over a connection the keeper opens for the purpose. Called
// in the keeper, at most once, with a deadline over it (the process ends
// when it is up). May throw; the keeper reports it on standard error.
using LetGo = void (*)(const KeptKeys& kept);

struct LetGoRoutine {
    Desktop desktop;
    LetGo letGo;
};

// Writes one line to standard error, as the program does its errors.
using ReportLine = void (*)(const std::string& line);

// First thing in the program's main, with its arguments (the program's
// name left out): when this process was started as a keeper, it serves as
// one, with the routine of the desktop its parent named, and the exit status
// comes back; otherwise nothing comes back, and from now on the program
// starts keepers of its own (a program that never asks, a test, starts none).
std::optional<int> ServeIfKeeper(const std::vector<std::string>& arguments, std::span<const LetGoRoutine> routines,
                                 ReportLine report);

// The parent's side, owned by the back end that sends the keys. Every key
// goes through Hold before it goes down and Release after it has come up.
class Keeper {
public:
    explicit Keeper(Desktop desktop);
    // Says that everything is up, when it is, and waits (a second at most)
    // for the keeper to end.
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // The keeper runs: started, or started again if it has gone. Throws
    // host::Error when it cannot be started.
    void Ensure();

    // Before the key goes down: the first press starts the keeper, and a
    // press looks again, at most every few milliseconds, that it is still
    // there. Throws host::Error when it cannot be started, or when too many
    // keys are down: no key goes down that the keeper would not know of.
    void Hold(KeyRecord key);
    void Release(KeyRecord key) { kept_.Release(key); }
    void Bind(Binding binding) { kept_.Bind(binding); }
    void Unbind(Binding binding) { kept_.Unbind(binding); }
    void SetDevice(std::uint32_t device) { kept_.SetDevice(device); }

    // What the keeper would find now (for the back ends' tests).
    const KeptKeys& kept() const { return kept_; }

private:
    // The shared page and the process that watches it: the platform's part.
    class Companion;
    std::unique_ptr<Companion> companion_;
    KeptKeys kept_;
    bool started_ = false;
    std::chrono::steady_clock::time_point lookedAt_{};
};

}  // namespace vrisk::host::key_keeper
