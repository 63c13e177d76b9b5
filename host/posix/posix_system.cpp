#include "host/posix/posix_system.h"

#include <ctime>

#include "host/posix/standard_error.h"
#include "host/utf8.h"

namespace vrisk::host {
namespace {

// As long as a Windows title can be (259 UTF-16 units), in characters.
constexpr std::size_t kTitleLimit = 259;
constexpr std::uint32_t kNotAPid = 0x80000000u;

}  // namespace

// --- keyboard ---

// The desktop takes every event; one it fails is an error (host::Error).
bool PosixSystem::keybd_event(std::uint8_t vk, std::uint8_t, std::uint32_t flags, std::uintptr_t) {
    Keys().SendVirtualKey(vk, (flags & kKeyEventUp) != 0, (flags & kKeyEventExtended) != 0);
    return true;
}

bool PosixSystem::SendUnicodeEvent(char32_t character, bool keyUp) {
    Keys().SendCharacter(character, keyUp);
    return true;
}

// No Linux desktop gives a program rights over another that would make it
// drop the keys we send.
bool PosixSystem::RunsWithHigherRights(WindowId) { return false; }

std::uint32_t PosixSystem::MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) {
    if (mapType != 0 || code > 0xFF) return 0;
    return Keys().ScanCode(static_cast<std::uint8_t>(code));
}

std::uint16_t PosixSystem::VkKeyScanW(char32_t character) { return Keys().KeyScan(character); }

bool PosixSystem::TypesAsUnicodeEvent(char32_t character) { return Keys().TypesCharacter(character); }

void PosixSystem::BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) {
    Keys().BeginKeyString(characters, keys);
}

void PosixSystem::EndKeyString() { Keys().EndKeyString(); }

std::uint32_t PosixSystem::KeyRepeatDelayMs() { return Keys().RepeatDelayMs(); }

bool PosixSystem::SendPhysicalKey(PhysicalKey key, bool keyUp) {
    Keys().SendPhysicalKey(key, keyUp);
    return true;
}

std::string PosixSystem::PhysicalKeysUnavailable() {
    const std::string why = Keys().PhysicalKeysUnavailable();
    if (why.empty()) return why;
    return (BackendName().empty() ? std::string("this desktop's back end") : "the " + BackendName() + " back end") +
           " " + why;
}

// --- clock ---

std::uint32_t PosixSystem::timeGetTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

std::uint64_t PosixSystem::PreciseTimeUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The monotonic clock has millisecond resolution or better already.
void PosixSystem::timeBeginPeriod(std::uint32_t) {}
void PosixSystem::timeEndPeriod(std::uint32_t) {}

// --- windows ---

std::string PosixSystem::TitleAsGiven(const std::string& title) { return utf8::Prefix(title, kTitleLimit); }

std::uint32_t PosixSystem::StandInProcessId(WindowId window) {
    return kNotAPid | static_cast<std::uint32_t>(window & ~WindowId{kNotAPid});
}

// --- the process ---

void PosixSystem::WriteStandardError(const std::string& line) { WriteLineToStandardError(line); }

}  // namespace vrisk::host
