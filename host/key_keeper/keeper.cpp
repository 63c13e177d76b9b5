#include "host/key_keeper/keeper.h"

#include <exception>
#include <string>

#include "host/key_keeper/companion.h"

namespace vrisk::host::key_keeper {
namespace {

// How often a press looks whether the keeper is still there (someone may
// have ended it): a system call a few times a second, not one per key.
constexpr auto kLookAgainAfter = std::chrono::milliseconds(50);

}  // namespace

Keeper::Keeper(Desktop desktop) : companion_(std::make_unique<Companion>()), kept_(companion_->page()) {
    kept_.Format(desktop);
}

Keeper::~Keeper() {
    kept_.SayAllUp();
    companion_.reset();
}

void Keeper::Ensure() {
    companion_->Ensure();
    started_ = true;
    lookedAt_ = std::chrono::steady_clock::now();
}

void Keeper::Hold(KeyRecord key) {
    if (!started_ || std::chrono::steady_clock::now() - lookedAt_ >= kLookAgainAfter) Ensure();
    kept_.Hold(key);
}

void RefuseToServe(ReportLine report) {
    report(std::string("vrisk: ") + kKeeperArgument + " is for vrisk's own use");
}

namespace {

std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a parent that ended without letting go left: "2 keys down and 1 key bound".
std::string WhatWasLeft(const KeptKeys& kept) {
    const std::size_t held = kept.Held().size(), bound = kept.Bindings().size();
    std::string left;
    if (held != 0) left = Count(held, "key", "keys") + " down";
    if (held != 0 && bound != 0) left += " and ";
    if (bound != 0) left += Count(bound, "key", "keys") + " bound for characters";
    return left;
}

}  // namespace

int LetGoOfWhatIsKept(const KeptKeys& kept, std::span<const LetGoRoutine> routines, ReportLine report) {
    if (kept.AllUp() || kept.Empty()) return 0;
    for (const LetGoRoutine& routine : routines) {
        if (routine.desktop != kept.desktop()) continue;
        try {
            routine.letGo(kept);
            // Keys that were down when a program ended are news to whoever
            // looks at why it ended.
            const bool one = kept.Held().size() + kept.Bindings().size() == 1;
            report("vrisk: vrisk ended with " + WhatWasLeft(kept) + "; its keeper released " + (one ? "it" : "them"));
            return 0;
        } catch (const std::exception& error) {
            report(std::string("vrisk: could not let go of the keys vrisk held: ") + error.what());
            return 1;
        }
    }
    report("vrisk: could not let go of the keys vrisk held: no way to on this desktop");
    return 1;
}

}  // namespace vrisk::host::key_keeper
