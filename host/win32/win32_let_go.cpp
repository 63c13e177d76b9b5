#include "host/win32/win32_let_go.h"

#include <string>
#include <vector>

#include "host/errors.h"
#include "host/win32/win32_handles.h"

namespace vrisk::host::win32 {
namespace {

constexpr key_keeper::KeyRecord kExtendedBit = 0x100;
constexpr key_keeper::KeyRecord kUnicodeBit = 0x80000000u;
constexpr key_keeper::KeyRecord kScanBit = 0x40000000u;

INPUT KeyUp(WORD vk, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    input.ki.dwFlags = KEYEVENTF_KEYUP | flags;
    return input;
}

}  // namespace

key_keeper::KeyRecord KeyRecordOf(std::uint8_t vk, bool extended) { return vk | (extended ? kExtendedBit : 0u); }

key_keeper::KeyRecord UnicodeRecordOf(char32_t character) { return kUnicodeBit | character; }

key_keeper::KeyRecord ScanRecordOf(std::uint8_t scan, bool extended) {
    return kScanBit | scan | (extended ? kExtendedBit : 0u);
}

void LetGoOfKeptKeys(const key_keeper::KeptKeys& kept) {
    std::vector<INPUT> ups;
    for (const key_keeper::KeyRecord record : kept.Held()) {
        if ((record & kUnicodeBit) != 0) {
            const char32_t character = record & ~kUnicodeBit;
            if (character >= 0x10000) {
                ups.push_back(KeyUp(0, static_cast<WORD>(0xD800u + ((character - 0x10000u) >> 10)), KEYEVENTF_UNICODE));
                ups.push_back(KeyUp(0, static_cast<WORD>(0xDC00u + ((character - 0x10000u) & 0x3FFu)), KEYEVENTF_UNICODE));
            } else {
                ups.push_back(KeyUp(0, static_cast<WORD>(character), KEYEVENTF_UNICODE));
            }
            continue;
        }
        if ((record & kScanBit) != 0) {
            const DWORD extended = (record & kExtendedBit) != 0 ? KEYEVENTF_EXTENDEDKEY : 0;
            ups.push_back(KeyUp(0, static_cast<WORD>(record & 0xFFu), KEYEVENTF_SCANCODE | extended));
            continue;
        }
        const auto vk = static_cast<WORD>(record & 0xFFu);
        const auto scan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) & 0xFFu);
        ups.push_back(KeyUp(vk, scan, (record & kExtendedBit) != 0 ? KEYEVENTF_EXTENDEDKEY : 0));
    }
    if (ups.empty()) return;
    const UINT taken = ::SendInput(static_cast<UINT>(ups.size()), ups.data(), sizeof(INPUT));
    if (taken != ups.size())
        throw Error("Windows took " + std::to_string(taken) + " of " + std::to_string(ups.size()) + " key-ups");
}

}  // namespace vrisk::host::win32
