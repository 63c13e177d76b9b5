// Key events: what each request posts, the pause after every event, the pump.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/sim_fixture.h"

namespace vrisk::testing {
namespace {

class KeyEventsTest : public SimTest {
protected:
    KeySendState state;
};

TEST_F(KeyEventsTest, ACountOfZeroStillPressesAndReleasesTheModifiers) {
    SendKeyCode(state, 0x0653, 0, true);
    EXPECT_EQ(Trace(), "Control+ Alt+ Control- Alt-");
}

TEST_F(KeyEventsTest, ModifierBitsOfTheCodeWrapTheKeyInOrder) {
    SendKeyCode(state, 0x0741, 1, true);
    EXPECT_EQ(Trace(), "Shift+ Control+ Alt+ A+ A- Shift- Control- Alt-");
    desktop.ClearRecords();
    SendKeyCode(state, 0x0241, 2, true);
    EXPECT_EQ(Trace(), "Control+ A+ A- A+ A- Control-");
    desktop.ClearRecords();
    SendKeyCode(state, 0xF841, 1, true);  // bits above Alt are ignored
    EXPECT_EQ(Trace(), "A+ A-");
}

TEST_F(KeyEventsTest, FixCaseDropsShiftOnlyWhileControlOrAltIsHeld) {
    struct Case {
        bool fixCase, control, alt;
        const char* events;
    };
    const Case cases[] = {
        {true, true, false, "S+ S-"},
        {true, false, true, "S+ S-"},
        {true, false, false, "Shift+ S+ S- Shift-"},
        {false, true, false, "Shift+ S+ S- Shift-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "FixCase " << c.fixCase << " control " << c.control << " alt " << c.alt);
        desktop.ClearRecords();
        FixCase = c.fixCase;
        KeySendState s;
        s.controlHeld = c.control;
        s.altHeld = c.alt;
        SendKeyCode(s, 0x0153, 1, true);
        EXPECT_EQ(Trace(), c.events);
    }
}

TEST_F(KeyEventsTest, ExtendedKeysCarryTheExtendedFlag) {
    PressKey(state, 0x22, 1, true);
    PressKey(state, 0x0D, 1, true);
    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    EXPECT_EQ(desktop.KeyEvents()[0].flags, 1u);
    EXPECT_EQ(desktop.KeyEvents()[1].flags, 3u);
    EXPECT_EQ(desktop.KeyEvents()[2].flags, 0u);
    EXPECT_EQ(desktop.KeyEvents()[3].flags, 2u);
    // The keys off the main block, NumLock, the Windows and Applications
    // keys, numpad divide, right Control and Alt, and the browser, volume,
    // media and launch keys 0xA6 to 0xB7.
    for (VirtualKey vk = 0; vk < 0xFF; ++vk) {
        const bool member = (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0x5B || vk == 0x5C ||
                            vk == 0x5D || vk == 0x6F || vk == 0x90 || vk == 0xA3 || vk == 0xA5 ||
                            (vk >= 0xA6 && vk <= 0xB7);
        EXPECT_EQ(ExtendedKeySet(vk), member) << "virtual key " << int{vk};
    }
}

TEST_F(KeyEventsTest, EventsCarryTheLayoutsScanCode) {
    PressKey(state, 'S', 1, true);
    ReleaseModifier(state, kVkAlt);
    ASSERT_EQ(desktop.KeyEvents().size(), 3u);
    EXPECT_EQ(desktop.KeyEvents()[0].scan, 0x1F);
    EXPECT_EQ(desktop.KeyEvents()[1].scan, 0x1F);
    EXPECT_EQ(desktop.KeyEvents()[2], (sim::KeyEvent{kVkAlt, 0x38, 2, 200}));
}

TEST_F(KeyEventsTest, PressWithoutReleasePostsDownsOnly) {
    PressKey(state, 'A', 3, false);
    EXPECT_EQ(Trace(), "A+ A+ A+");
}

// The key itself toggles NumLock for the whole session; a count makes no sense.
TEST_F(KeyEventsTest, NumLockIsPressedAndReleasedOnceWhateverTheCount) {
    for (const std::uint16_t count : {0, 1, 5}) {
        desktop.ClearRecords();
        const auto start = desktop.Now();
        PressKey(state, kVkNumLock, count, true);
        FinishKeys(state);  // as a key string ends
        EXPECT_EQ(Trace(), "0x90+x 0x90-x") << "count " << count;
        EXPECT_EQ(desktop.KeyEvents().at(0).scan, 0x45);
        EXPECT_EQ(desktop.Now() - start, 200u) << "a pause after each event";
    }
}

TEST_F(KeyEventsTest, InsideAGroupHeldModifiersStayHeld) {
    state.inGroup = true;
    state.shiftHeld = state.controlHeld = state.altHeld = true;
    ReleaseHeldModifiers(state);
    EXPECT_EQ(Trace(), "");
    EXPECT_TRUE(state.shiftHeld && state.controlHeld && state.altHeld);
    state.inGroup = false;
    ReleaseHeldModifiers(state);
    EXPECT_EQ(Trace(), "Shift- Control- Alt-");
    EXPECT_FALSE(state.shiftHeld || state.controlHeld || state.altHeld);
}

TEST_F(KeyEventsTest, EveryEventIsFollowedByTheKeyDelay) {
    desktop.Advance(1000);
    KeyDelay = 30;
    PressKey(state, 'A', 2, true);
    FinishKeys(state);  // the last event's pause runs out as the key string ends
    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(desktop.KeyEvents()[i].time, 1000u + 30u * i);
    EXPECT_EQ(desktop.Now(), 1120u);
}

// The last stretch of a pause blocks without dispatching; a message of
// another program's falling due in it (a focus change, a timer) must not keep
// the clock from moving on, or the key after it never goes.
TEST_F(KeyEventsTest, AMessageDueInAPausesLastStretchNeitherStopsTheClockNorRunsEarly) {
    KeyDelay = 100;
    std::vector<std::uint32_t> handled;
    for (const std::uint32_t at : {99u, 199u, 250u})
        desktop.Post([&] { handled.push_back(desktop.Now()); }, at);
    PressKey(state, 'A', 2, true);
    FinishKeys(state);
    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(desktop.KeyEvents()[i].time, 100u * i) << i;
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{100u, 200u, 250u})) << "each at the next pause, in order";
}

// A focus guard whose look takes 3 ms, as a round trip to a busy
// compositor can: the first press, with no pause before it, goes out after
// its look; from then on every pause ends early enough for the look (a lead
// of a millisecond would make every press 2 ms late), and every event goes
// out on time. Each look still comes after the event before it.
TEST_F(KeyEventsTest, ThePauseEndsEarlyEnoughForTheGuardsLook) {
    struct SlowLook : KeyWatch {
        explicit SlowLook(sim::SimDesktop& d) : desktop(d) {}
        void BeforeKeyEvent() override {
            looks.push_back({desktop.Now(), desktop.KeyEvents().size()});
            desktop.Advance(3);
        }
        bool BeforeBox(const std::string&) override { return true; }
        void AfterBox() override {}
        sim::SimDesktop& desktop;
        std::vector<std::pair<std::uint32_t, std::size_t>> looks;  // when, and after how many events
    } watch(desktop);
    desktop.Advance(1000);
    KeyDelay = 100;
    state.watch = &watch;
    PressKey(state, 'A', 4, true);
    FinishKeys(state);
    const auto& e = desktop.KeyEvents();
    ASSERT_EQ(e.size(), 8u);
    ASSERT_EQ(watch.looks.size(), 4u) << "one look before every press, none before a release";
    EXPECT_EQ(e[0].time, 1003u);
    for (std::size_t i = 1; i < e.size(); ++i) EXPECT_EQ(e[i].time - e[i - 1].time, 100u) << "event " << i;
    for (std::size_t n = 1; n < watch.looks.size(); ++n) {
        EXPECT_EQ(watch.looks[n].second, 2 * n) << "look " << n << " comes after the release before its press";
        EXPECT_GE(watch.looks[n].first, e[2 * n - 1].time);
    }
}

// X11 repeats a key that XTest holds down: with a long pause "a" would come
// out as "aaaa". A key is let go at half the repeat delay; modifiers, which
// stay down across other keys, and the pause after the release keep the delay.
TEST_F(KeyEventsTest, AKeyIsLetGoBeforeTheSystemWouldRepeatIt) {
    desktop.SetKeyRepeatDelay(660);
    KeyDelay = 1000;
    SendKeyCode(state, 0x0141, 1, true);  // Shift+A
    ASSERT_EQ(Trace(), "Shift+ A+ A- Shift-");
    const auto& e = desktop.KeyEvents();
    EXPECT_EQ(e[1].time - e[0].time, 1000u) << "Shift, a modifier, holds for the whole pause";
    EXPECT_EQ(e[2].time - e[1].time, 330u) << "A is let go at half the repeat delay";
    EXPECT_EQ(e[3].time - e[2].time, 1000u);

    desktop.ClearRecords();
    KeyDelay = 200;
    PressKey(state, 'B', 1, true);
    EXPECT_EQ(desktop.KeyEvents()[1].time - desktop.KeyEvents()[0].time, 200u) << "a short pause as it is";
}

TEST_F(KeyEventsTest, AZeroOrNegativeKeyDelayMeansNoPause) {
    for (const std::int32_t delay : {0, -1, -500}) {
        KeyDelay = delay;
        const auto start = desktop.Now();
        PressKey(state, 'A', 3, true);
        EXPECT_EQ(desktop.Now(), start) << "KeyDelay " << delay;
    }
}

TEST_F(KeyEventsTest, OwnKeyboardMessagesArePumpedOnlyWhenAsked) {
    KeyDelay = 0;
    int keyboard = 0;
    int other = 0;
    const auto queue = [&] {
        desktop.Post([&] { ++keyboard; }, 0, sim::MessageKind::Keyboard);
        desktop.Post([&] { ++keyboard; }, 0, sim::MessageKind::Keyboard);
        desktop.Post([&] { ++other; }, 0, sim::MessageKind::Other);
    };
    queue();
    state.pumpInput = false;
    PostKeyEvent(state, 'A', 0x1E, 0);
    EXPECT_EQ(keyboard, 0);
    state.pumpInput = true;
    PostKeyEvent(state, 'A', 0x1E, 2);
    EXPECT_EQ(keyboard, 2);  // every pending one, not just the first
    EXPECT_EQ(other, 0);     // the pump takes keyboard messages only
}

}  // namespace
}  // namespace vrisk::testing
