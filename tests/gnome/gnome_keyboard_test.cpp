#include "host/gnome/gnome_keyboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/gnome/remote_desktop.h"

namespace vrisk::host::gnome {
namespace {

constexpr std::uint8_t kVkShift = 0x10;
constexpr std::uint8_t kVkCapital = 0x14;
constexpr std::uint8_t kVkA = 0x41;

// What the session was sent, and where the keyboard waited for the input
// method: "+42" a key down by its evdev code, "-42" up, "settle".
struct Recorder final : RemoteDesktop {
    std::vector<std::string> events;
    void Keycode(std::uint32_t evdev, bool down) override {
        events.push_back((down ? "+" : "-") + std::to_string(evdev));
    }
    void Keysym(std::uint32_t keysym, bool down) override {
        events.push_back((down ? "+sym" : "-sym") + std::to_string(keysym));
    }
    std::string Description() const override { return "recorder"; }
};

std::string Joined(const std::vector<std::string>& events) {
    std::string out;
    for (const auto& e : events) out += (out.empty() ? "" : " ") + e;
    return out;
}

// evdev: 42 left Shift, 30 A, 58 Caps Lock, 100 right Alt (AltGr on de),
// 18 E (€ with AltGr on de), 2 the digit 1.
TEST(GnomeKeyboard, WaitsForTheInputMethodBeforeEveryModifierChangeOnly) {
    struct Case {
        const char* layout;
        std::function<void(GnomeKeyboard&)> type;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"us",
         [](GnomeKeyboard& k) {
             k.SendVirtualKey(kVkShift, false, false);
             k.SendVirtualKey(kVkA, false, false);
             k.SendVirtualKey(kVkA, true, false);
             k.SendVirtualKey(kVkShift, true, false);
             k.SendVirtualKey(kVkA, false, false);
             k.SendVirtualKey(kVkA, true, false);
         },
         "settle +42 +30 -30 settle -42 +30 -30"},
        {"us",
         [](GnomeKeyboard& k) {
             k.SendVirtualKey(kVkCapital, false, false);
             k.SendVirtualKey(kVkCapital, true, false);
         },
         "settle +58 settle -58"},
        // AltGr's characters: the level's modifier goes down and up around
        // the key, each change after the keys before it have gone on.
        {"de",
         [](GnomeKeyboard& k) {
             k.SendCharacter(U'€', false);
             k.SendCharacter(U'€', true);
         },
         "settle +100 +18 -18 settle -100"},
        // Console mode's keys by their place: a German guest's `@`, AltGr+Q,
        // on a US session, whose right-hand Alt changes the modifiers too.
        {"us",
         [](GnomeKeyboard& k) {
             k.SendPhysicalKey(100, false);
             k.SendPhysicalKey(16, false);
             k.SendPhysicalKey(16, true);
             k.SendPhysicalKey(100, true);
         },
         "settle +100 +16 -16 settle -100"},
    };
    for (const Case& c : cases) {
        Recorder desktop;
        GnomeKeyboard keyboard(desktop, LayoutNames{c.layout, "", ""}, 0,
                               [&desktop] { desktop.events.push_back("settle"); });
        c.type(keyboard);
        EXPECT_EQ(Joined(desktop.events), c.want) << c.layout;
    }
}

TEST(GnomeKeyboard, AFailedWaitStillLetsTheKeyGoAndIsNotWaitedForAgain) {
    Recorder desktop;
    int settles = 0;
    bool fail = false;
    GnomeKeyboard keyboard(desktop, LayoutNames{"us", "", ""}, 0, [&] {
        ++settles;
        if (fail) throw host::Error("the input method holds the keys");
    });
    keyboard.SendVirtualKey(kVkShift, false, false);
    fail = true;
    EXPECT_THROW(keyboard.SendVirtualKey(kVkShift, true, false), host::Error);
    EXPECT_EQ(Joined(desktop.events), "+42 -42");
    keyboard.SendVirtualKey(kVkShift, false, false);
    keyboard.SendVirtualKey(kVkShift, true, false);
    EXPECT_EQ(settles, 2);
    EXPECT_EQ(Joined(desktop.events), "+42 -42 +42 -42");
}

TEST(GnomeKeyboard, AFailedWaitInsideACharacterLeavesNoModifierDown) {
    Recorder desktop;
    int settles = 0;
    // On de, `€` is AltGr+E: the wait before AltGr goes down passes, the one
    // before it comes up fails; AltGr still comes up.
    GnomeKeyboard keyboard(desktop, LayoutNames{"de", "", ""}, 0, [&] {
        if (++settles == 2) throw host::Error("the input method holds the keys");
    });
    keyboard.SendCharacter(U'€', false);
    EXPECT_THROW(keyboard.SendCharacter(U'€', true), host::Error);
    EXPECT_EQ(Joined(desktop.events), "+100 +18 -18 -100");
    keyboard.ReleaseAll();
    EXPECT_EQ(Joined(desktop.events), "+100 +18 -18 -100");
}

TEST(GnomeKeyboard, KeysHeldByTheirPlaceGoUpWhenAllAreLetGo) {
    Recorder desktop;
    GnomeKeyboard keyboard(desktop, LayoutNames{"us", "", ""}, 0);
    keyboard.SendPhysicalKey(42, false);
    keyboard.SendPhysicalKey(30, false);
    keyboard.SendPhysicalKey(30, false);  // held, as a key repeats
    keyboard.ReleaseAll();
    keyboard.ReleaseAll();
    EXPECT_EQ(Joined(desktop.events), "+42 +30 +30 -30 -42");
}

}  // namespace
}  // namespace vrisk::host::gnome
