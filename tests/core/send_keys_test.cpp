// The key string language: what each key string presses, and its boxes.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "tests/core/sim_fixture.h"

namespace vrisk::testing {
namespace {

struct KeyStringCase {
    const char* keys;
    const char* events;
    bool result;
};

class SendKeysTest : public SimTest {};

// US layout, FixCase on.
const KeyStringCase kKeyStrings[] = {
    {"abc", "A+ A- B+ B- C+ C-", true},
    {"+abc", "Shift+ A+ A- Shift- B+ B- C+ C-", true},
    {"+(abc)", "Shift+ A+ A- B+ B- C+ C- Shift-", true},
    {"^(ab)c", "Control+ A+ A- B+ B- Control- C+ C-", true},
    {"+((ab)c", "Shift+ A+ A- B+ B- Shift- C+ C-", true},  // groups do not nest
    {"$S@{F4}", "Control+ S+ S- Control- Alt+ F4+ F4- Alt-", true},
    {"^s%x", "Control+ S+ S- Control- Alt+ X+ X- Alt-", true},
    {"$+s", "Control+ Shift+ S+ S- Shift- Control-", true},
    {"A", "Shift+ A+ A- Shift-", true},
    {"a b", "A+ A- Space+ Space- B+ B-", true},
    {"{F4 3}", "F4+ F4- F4+ F4- F4+ F4-", true},
    {"{F4 0}", "", true},
    {"{F4 $2}", "F4+ F4- F4+ F4-", true},
    {"{f4}", "F4+ F4-", true},
    {"{a}", "A+ A-", true},  // a character in braces keeps its case
    {"{a 2}b", "A+ A- A+ A- B+ B-", true},
    {"{A 2}", "Shift+ A+ A- A+ A- Shift-", true},
    {"{x}", "X+ X-", true},
    {"{@}", "Shift+ 2+ 2- Shift-", true},
    {"{+}", "Shift+ 0xBB+ 0xBB- Shift-", true},
    {"{%}", "Shift+ 5+ 5- Shift-", true},
    {"{~}", "Shift+ 0xC0+ 0xC0- Shift-", true},
    {"{(}", "Shift+ 9+ 9- Shift-", true},
    {"{{}", "Shift+ 0xDB+ 0xDB- Shift-", true},
    {"{{}x", "Shift+ 0xDB+ 0xDB- Shift- X+ X-", true},
    {"{{xy", "Shift+ 0xDB+ 0xDB- Shift- Y+ Y-", true},  // the third character goes with the braces
    {"{}}", "Shift+ 0xDD+ 0xDD- Shift-", true},
    {"{ENTER}}", "Shift+ 0xDD+ 0xDD- Shift-", true},
    {"}", "Shift+ 0xDD+ 0xDD- Shift-", true},
    {"~", "Enter+ Enter-", true},
    {"+~a", "Shift+ Enter+ Enter- Shift- A+ A-", true},
    {"{ENTER}", "Enter+ Enter-", true},
    {"{BACKSPACE}{BKSP}{BS}", "Back+ Back- Back+ Back- Back+ Back-", true},
    {"{UP}", "0x26+x 0x26-x", true},
    {"{PGDN}{DEL}", "0x22+x 0x22-x 0x2E+x 0x2E-x", true},
    {"{PRTSC}", "0x2C+ 0x2C-", true},
    {"{TAB 2}", "Tab+ Tab- Tab+ Tab-", true},
    {"+{TAB}", "Shift+ Tab+ Tab- Shift-", true},
    {"{}", "box:Invalid Key Name in StringToVKey(\"\")", true},
    {"{nosuch}a", "box:Invalid Key Name in StringToVKey(\"NOSUCH\") A+ A-", true},
    {"{abcdefghijklmnopqrstuvwxyz}",
     "box:Invalid Key Name in StringToVKey(\"ABCDEFGHIJKLMNOPQRST\")", true},
    {"{F4", "box:No Close", false},
    {"ab{", "A+ A- B+ B- box:No Close", false},
    {"", "", false},
    {"{NUMLOCK 5}", "0x90+x 0x90-x", true},
    {"{NUMLOCK}{NUMLOCK}", "0x90+x 0x90-x 0x90+x 0x90-x", true},
};

TEST_F(SendKeysTest, KeyStringsPressExactlyTheirKeys) {
    for (const auto& c : kKeyStrings) {
        SCOPED_TRACE(std::string("key string: ") + c.keys);
        desktop.ClearRecords();
        EXPECT_EQ(SendKeys(c.keys, true), c.result);
        EXPECT_EQ(Trace(), c.events);
    }
}

TEST_F(SendKeysTest, FixCaseOffKeepsShiftUnderControlAndAlt) {
    FixCase = false;
    EXPECT_TRUE(SendKeys("$S@X", true));
    EXPECT_EQ(Trace(), "Control+ Shift+ S+ S- Shift- Control- Alt+ Shift+ X+ X- Shift- Alt-");
}

// Written from the list of named keys, not read from KeyNameTable or
// ExtendedKeySet: a wrong code or flag in either fails here. Each name is
// pressed as a key string, so the key events show both.
TEST_F(SendKeysTest, EveryNamedKeyPressesItsVirtualKeyWithItsFlag) {
    const struct {
        const char* name;
        VirtualKey vk;
        bool extended;
    } names[] = {
        {"BACKSPACE", 0x08, false}, {"BKSP", 0x08, false}, {"BREAK", 0x03, false}, {"BS", 0x08, false},
        {"CAPSLOCK", 0x14, false}, {"CLEAR", 0x0C, false}, {"DEL", 0x2E, true}, {"DELETE", 0x2E, true},
        {"DOWN", 0x28, true}, {"END", 0x23, true}, {"ENTER", 0x0D, false}, {"ESC", 0x1B, false},
        {"ESCAPE", 0x1B, false}, {"F1", 0x70, false}, {"F10", 0x79, false}, {"F11", 0x7A, false},
        {"F12", 0x7B, false}, {"F13", 0x7C, false}, {"F14", 0x7D, false}, {"F15", 0x7E, false},
        {"F16", 0x7F, false}, {"F2", 0x71, false}, {"F3", 0x72, false}, {"F4", 0x73, false},
        {"F5", 0x74, false}, {"F6", 0x75, false}, {"F7", 0x76, false}, {"F8", 0x77, false},
        {"F9", 0x78, false}, {"HELP", 0x2F, false}, {"HOME", 0x24, true}, {"INS", 0x2D, true},
        {"LEFT", 0x25, true}, {"NUMLOCK", 0x90, true}, {"PGDN", 0x22, true}, {"PGUP", 0x21, true},
        {"PRTSC", 0x2C, false}, {"RIGHT", 0x27, true}, {"SCROLLLOCK", 0x91, false}, {"TAB", 0x09, false},
        {"UP", 0x26, true},
        // Every key a keyboard has: the Windows keys, the numpad, F17 to F24,
        // left and right modifiers, the media keys.
        {"LWIN", 0x5B, true}, {"RWIN", 0x5C, true}, {"APPSKEY", 0x5D, true}, {"SPACE", 0x20, false},
        {"PAUSE", 0x13, false}, {"NUMPAD0", 0x60, false}, {"NUMPAD1", 0x61, false}, {"NUMPAD2", 0x62, false},
        {"NUMPAD3", 0x63, false}, {"NUMPAD4", 0x64, false}, {"NUMPAD5", 0x65, false}, {"NUMPAD6", 0x66, false},
        {"NUMPAD7", 0x67, false}, {"NUMPAD8", 0x68, false}, {"NUMPAD9", 0x69, false},
        {"NUMPADDOT", 0x6E, false}, {"NUMPADADD", 0x6B, false}, {"NUMPADSUB", 0x6D, false},
        {"NUMPADMULT", 0x6A, false}, {"NUMPADDIV", 0x6F, true}, {"NUMPADENTER", 0x0D, true},
        {"F17", 0x80, false}, {"F18", 0x81, false}, {"F19", 0x82, false}, {"F20", 0x83, false},
        {"F21", 0x84, false}, {"F22", 0x85, false}, {"F23", 0x86, false}, {"F24", 0x87, false},
        {"SHIFT", 0x10, false}, {"CTRL", 0x11, false}, {"ALT", 0x12, false},
        {"LSHIFT", 0xA0, false}, {"RSHIFT", 0xA1, false}, {"LCTRL", 0xA2, false}, {"RCTRL", 0xA3, true},
        {"LALT", 0xA4, false}, {"RALT", 0xA5, true},
        {"VOLUME_MUTE", 0xAD, true}, {"VOLUME_DOWN", 0xAE, true}, {"VOLUME_UP", 0xAF, true},
        {"MEDIA_NEXT", 0xB0, true}, {"MEDIA_PREV", 0xB1, true}, {"MEDIA_STOP", 0xB2, true},
        {"MEDIA_PLAY_PAUSE", 0xB3, true},
        {"BROWSER_BACK", 0xA6, true}, {"BROWSER_FORWARD", 0xA7, true}, {"BROWSER_REFRESH", 0xA8, true},
        {"BROWSER_STOP", 0xA9, true}, {"BROWSER_SEARCH", 0xAA, true}, {"BROWSER_FAVORITES", 0xAB, true},
        {"BROWSER_HOME", 0xAC, true},
        {"LAUNCH_MAIL", 0xB4, true}, {"LAUNCH_MEDIA", 0xB5, true}, {"LAUNCH_APP1", 0xB6, true},
        {"LAUNCH_APP2", 0xB7, true}, {"SLEEP", 0x5F, false},
    };
    static_assert(std::size(names) == std::size(KeyNameTable));
    for (const auto& entry : names) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(StringToVKey(entry.name), entry.vk);
        desktop.ClearRecords();
        EXPECT_TRUE(SendKeys(std::string("{") + entry.name + "}", true));
        const std::uint32_t flag = entry.extended ? host::kKeyEventExtended : 0u;
        const std::vector<std::pair<std::uint8_t, std::uint32_t>> expected = {
            {entry.vk, flag}, {entry.vk, flag | host::kKeyEventUp}};
        std::vector<std::pair<std::uint8_t, std::uint32_t>> events;
        for (const auto& e : desktop.KeyEvents()) events.emplace_back(e.vk, e.flags);
        EXPECT_EQ(events, expected);
    }
    EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_F(SendKeysTest, EveryNameOfTheTableIsFound) {
    for (const auto& entry : KeyNameTable) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(StringToVKey(entry.name), entry.vk);
    }
    EXPECT_TRUE(desktop.Boxes().empty());
    EXPECT_EQ(StringToVKey("F25"), kNoKey);
    EXPECT_EQ(StringToVKey("up"), kNoKey);  // the lookup itself is exact
    EXPECT_EQ(StringToVKey("UP "), kNoKey);
}

// {VKnn}: any virtual key by its hexadecimal number, with the flag
// ExtendedKeySet gives it; 00 and FF (or anything that is no such number)
// are names like any other unknown one.
TEST_F(SendKeysTest, AVirtualKeyByItsNumber) {
    const KeyStringCase cases[] = {
        {"{VK5B}", "0x5B+x 0x5B-x", true},
        {"{vk5b 2}", "0x5B+x 0x5B-x 0x5B+x 0x5B-x", true},
        {"{VK41}{VK0D}{VK01}{VKFE}", "A+ A- Enter+ Enter- 0x01+ 0x01- 0xFE+ 0xFE-", true},
        {"{VK005B}", "0x5B+x 0x5B-x", true},
        {"+{VK26}", "Shift+ 0x26+x 0x26-x Shift-", true},
        {"{VK00}", "box:Invalid Key Name in StringToVKey(\"VK00\")", true},
        {"{VKFF}", "box:Invalid Key Name in StringToVKey(\"VKFF\")", true},
        {"{VK100}", "box:Invalid Key Name in StringToVKey(\"VK100\")", true},
        {"{VK}", "box:Invalid Key Name in StringToVKey(\"VK\")", true},
        {"{VK5G}", "box:Invalid Key Name in StringToVKey(\"VK5G\")", true},
        {"{VK-1}", "box:Invalid Key Name in StringToVKey(\"VK-1\")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        desktop.ClearRecords();
        EXPECT_EQ(SendKeys(c.keys, true), c.result);
        EXPECT_EQ(Trace(), c.events);
    }
}

// {X DOWN} presses X and leaves it down, {X UP} lets it go: a named key, a
// character's key (with the Shift it needs around the press alone), a
// character's Unicode event. A modifier held so is not pressed again nor let
// go by the prefixes and characters in between. Whatever is still held goes
// up at the end of the string, in the order it went down.
TEST_F(SendKeysTest, KeysHeldDownAndLetGo) {
    const KeyStringCase cases[] = {
        {"{LWIN DOWN}r{LWIN UP}", "0x5B+x R+ R- 0x5B-x", true},
        {"{lwin down}R{Lwin Up}", "0x5B+x Shift+ R+ R- Shift- 0x5B-x", true},
        {"{SHIFT DOWN}abc{SHIFT UP}", "Shift+ A+ A- B+ B- C+ C- Shift-", true},
        {"{SHIFT DOWN}aB+c{SHIFT UP}d", "Shift+ A+ A- B+ B- C+ C- Shift- D+ D-", true},
        {"{LSHIFT DOWN}B{LSHIFT UP}", "0xA0+ B+ B- 0xA0-", true},
        {"{RSHIFT DOWN}B{RSHIFT UP}", "0xA1+ Shift+ B+ B- Shift- 0xA1-", true},
        {"{CTRL DOWN}+x{CTRL UP}", "Control+ Shift+ X+ X- Shift- Control-", true},
        {"+{CTRL DOWN}x{CTRL UP}", "Shift+ Control+ Shift- X+ X- Control-", true},
        {"^({ALT DOWN}a)b{ALT UP}", "Control+ Alt+ A+ A- Control- B+ B- Alt-", true},
        {"{a down}{a up}", "A+ A-", true},
        {"{A down}{A up}", "Shift+ A+ Shift- A-", true},
        {"{\u00e9 down}x{\u00e9 up}", "U+00E9+ X+ X- U+00E9-", true},
        {"{NUMPADENTER DOWN}{ENTER DOWN}{NUMPADENTER UP}", "Enter+x Enter+ Enter-x Enter-", true},
        {"{MEDIA_PLAY_PAUSE DOWN}{BROWSER_FAVORITES DOWN}", "0xB3+x 0xAB+x 0xB3-x 0xAB-x", true},
        {"{VK5B DOWN}r{VK5B UP}", "0x5B+x R+ R- 0x5B-x", true},
        {"{UP DOWN}{DOWN DOWN}{DOWN UP}", "0x26+x 0x28+x 0x28-x 0x26-x", true},
        {"{NUMLOCK DOWN}{NUMLOCK UP}", "0x90+x 0x90-x", true},
        {"{F4 DOWN}{F4 DOWN}{F4 UP}{F4 UP}", "F4+ F4+ F4- F4-", true},
        // A key this string did not press goes up all the same.
        {"{LWIN UP}{ALT UP}a", "0x5B-x Alt- A+ A-", true},
        // Held at the end: let go after the prefixes, in the order they went down.
        {"{LWIN DOWN}{CTRL DOWN}x", "0x5B+x Control+ X+ X- 0x5B-x Control-", true},
        {"{RALT DOWN}+", "0xA5+x Shift+ Shift- 0xA5-x", true},
        {"{SHIFT DOWN}+(ab", "Shift+ A+ A- B+ B- Shift-", true},
        {"{SHIFT DOWN}a{F4", "Shift+ A+ A- Shift- box:No Close", false},
        {"{nosuch down}a", "box:Invalid Key Name in StringToVKey(\"NOSUCH\") A+ A-", true},
        {"{ DOWN}", "box:Invalid Key Name in StringToVKey(\"\")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        desktop.ClearRecords();
        EXPECT_EQ(SendKeys(c.keys, true), c.result);
        EXPECT_EQ(Trace(), c.events);
    }
}

// A box lets go of the held keys too, and presses them again after OK in the
// order they first went down.
TEST_F(SendKeysTest, AKeyHeldDownIsLetGoWhileABoxWaits) {
    const KeyStringCase cases[] = {
        {"{LWIN DOWN}{nosuch}r{LWIN UP}",
         "0x5B+x 0x5B-x box:Invalid Key Name in StringToVKey(\"NOSUCH\") 0x5B+x R+ R- 0x5B-x", true},
        {"{CTRL DOWN}+{nosuch}x{CTRL UP}",
         "Control+ Shift+ Shift- Control- box:Invalid Key Name in StringToVKey(\"NOSUCH\") "
         "Control+ Shift+ X+ X- Shift- Control-", true},
        {"{\u00e9 down}{LWIN DOWN}{nosuch}",
         "U+00E9+ 0x5B+x U+00E9- 0x5B-x box:Invalid Key Name in StringToVKey(\"NOSUCH\") "
         "U+00E9+ 0x5B+x U+00E9- 0x5B-x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        desktop.ClearRecords();
        EXPECT_EQ(SendKeys(c.keys, true), c.result);
        EXPECT_EQ(Trace(), c.events);
    }
}

// A key goes down or up once: a count after DOWN or UP is a repeat count that
// is not valid, an error that ends the run with every key let go.
TEST_F(SendKeysTest, ACountAfterDownOrUpIsAnError) {
    const struct {
        const char* keys;
        const char* message;
        const char* events;
    } cases[] = {
        {"{LWIN DOWN 2}", "'DOWN 2' is not a valid repeat count", ""},
        {"{SHIFT DOWN}a{lwin up 1}b", "'up 1' is not a valid repeat count", "Shift+ A+ A- Shift-"},
        {"{a Down x}", "'Down x' is not a valid repeat count", ""},
        {"{LWIN DOWNX}", "'DOWNX' is not a valid integer value", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        desktop.ClearRecords();
        try {
            SendKeys(c.keys, true);
            ADD_FAILURE() << "expected an error";
        } catch (const host::ConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(Trace(), c.events);
    }
}

// The 20 characters are a name's: what follows a key's name is read whole, so
// the longer names keep their counts. Any other name is cut as before, the
// count among its 20 characters.
TEST_F(SendKeysTest, ACountAfterALongNameIsReadWhole) {
    KeyDelay = 0;
    EXPECT_TRUE(SendKeys("{BROWSER_FAVORITES 100}", true));
    EXPECT_EQ(desktop.KeyEvents().size(), 200u);
    desktop.ClearRecords();
    EXPECT_TRUE(SendKeys("{MEDIA_PLAY_PAUSE 1000}", true));
    EXPECT_EQ(desktop.KeyEvents().size(), 2000u);
    desktop.ClearRecords();
    EXPECT_TRUE(SendKeys("{NOSUCHNAMEATALL 123456}", true));
    EXPECT_EQ(Trace(), "box:Invalid Key Name in StringToVKey(\"NOSUCHNAMEATALL\")");
    // Cut to 19 characters and the space: an empty count.
    EXPECT_THROW(SendKeys("{NOSUCHNAMEATALLXYZW 5}", true), host::ConvertError);
}

TEST_F(SendKeysTest, BoxesAreCaptionedSendKeysWithNoOwner) {
    SendKeys("{F4", true);
    ASSERT_EQ(desktop.Boxes().size(), 1u);
    EXPECT_EQ(desktop.Boxes()[0].caption, "SendKeys");
    EXPECT_EQ(desktop.Boxes()[0].owner, 0u);
}

TEST_F(SendKeysTest, TheKeyStringEndsAtItsFirstNul) {
    EXPECT_TRUE(SendKeys(std::string("a\0b", 3), true));
    EXPECT_EQ(Trace(), "A+ A-");
    EXPECT_FALSE(SendKeys(std::string("\0b", 2), true));
}

// No modifier pressed by a call outlives it: it would stay down for the whole desktop.
TEST_F(SendKeysTest, HeldModifiersAreReleasedBeforeTheNoCloseBox) {
    EXPECT_FALSE(SendKeys("+^(a{F4", true));
    EXPECT_EQ(Trace(), "Shift+ Control+ A+ A- Shift- Control- box:No Close");
}

TEST_F(SendKeysTest, HeldModifiersAreReleasedWhenTheRepeatCountIsNotAnInteger) {
    try {
        SendKeys("@(a{F4 1x}b)", true);
        FAIL() << "expected a conversion error";
    } catch (const host::ConvertError& e) {
        EXPECT_STREQ(e.what(), "'1X' is not a valid integer value");
    }
    EXPECT_EQ(Trace(), "Alt+ A+ A- Alt-");
}

TEST_F(SendKeysTest, AnUnclosedGroupReleasesItsPrefixAtTheEnd) {
    EXPECT_TRUE(SendKeys("+(ab", true));
    EXPECT_EQ(Trace(), "Shift+ A+ A- B+ B- Shift-");
}

// The box has no owner: the user can type elsewhere, or start another run,
// while it waits. No modifier stays held then; those the string still applies
// are pressed again after OK, in the order they first went down.
TEST_F(SendKeysTest, NoModifierIsHeldWhileABoxWaitsAndTheStringStillAppliesThem) {
    desktop.SetKeyScan(U'!', kNoKey);
    const struct {
        const char* keys;
        const char* events;
    } cases[] = {
        {"+{xyz}q", "Shift+ Shift- box:Invalid Key Name in StringToVKey(\"XYZ\") Shift+ Q+ Q- Shift-"},
        {"^(a{NOSUCH}b)", "Control+ A+ A- Control- box:Invalid Key Name in StringToVKey(\"NOSUCH\") "
                          "Control+ B+ B- Control-"},
        {"^+{nosuch}x", "Control+ Shift+ Shift- Control- box:Invalid Key Name in StringToVKey(\"NOSUCH\") "
                        "Control+ Shift+ X+ X- Shift- Control-"},
        {"%!a", "Alt+ Alt- box:Invalid Key Name in SendKeys(\"%!a\") Alt+ A+ A- Alt-"},
        {"a{nosuch}b", "A+ A- box:Invalid Key Name in StringToVKey(\"NOSUCH\") B+ B-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        desktop.ClearRecords();
        EXPECT_TRUE(SendKeys(c.keys, true));
        EXPECT_EQ(Trace(), c.events);
    }
}

// Stops the keys before the n-th key goes down, as a lost focus or a close would.
class StopBefore final : public KeyWatch {
public:
    explicit StopBefore(int press) : press_(press) {}
    void BeforeKeyEvent() override {
        if (++seen_ == press_) throw KeysStopped(KeysStopped::Reason::LostFocus, "stopped");
    }
    bool BeforeBox(const std::string&) override { return true; }
    void AfterBox() override {}

private:
    int press_;
    int seen_ = 0;
};

TEST_F(SendKeysTest, AStoppedCallSendsNothingMoreAndLetsGoOfEveryKeyItHasDown) {
    const struct {
        const char* keys;
        int stopBefore;  // the n-th key going down
        const char* events;
    } cases[] = {
        {"A", 1, ""},
        {"A", 2, "Shift+ Shift-"},
        {"+(ab)c", 3, "Shift+ A+ A- Shift-"},
        {"^{F4 3}", 3, "Control+ F4+ F4- Control-"},
        {"%{TAB 50}", 4, "Alt+ Tab+ Tab- Tab+ Tab- Alt-"},
        {"+^%{UP}", 4, "Shift+ Control+ Alt+ Shift- Control- Alt-"},
        {"{DOWN}x", 2, "0x28+x 0x28-x"},
        // Keys held by name go up after the prefixes, in the order they went down.
        {"{LWIN DOWN}rst", 3, "0x5B+x R+ R- 0x5B-x"},
        {"{SHIFT DOWN}{a down}+bc", 3, "Shift+ A+ Shift- A-"},
        {"{CTRL DOWN}+x", 3, "Control+ Shift+ Shift- Control-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " stopped before press " + std::to_string(c.stopBefore));
        desktop.ClearRecords();
        StopBefore watch(c.stopBefore);
        EXPECT_THROW(SendKeys(c.keys, true, &watch), KeysStopped);
        EXPECT_EQ(Trace(), c.events);
    }
}

// An X error on one key-up must not keep the keys after it down, Shift
// included; the error is passed on once the last key is up.
TEST_F(SendKeysTest, AReleaseThatFailsDoesNotKeepTheOtherKeysDown) {
    desktop.failKeyEvent = [](const sim::KeyEvent& e) {
        return e.vk == kVkShift && (e.flags & host::kKeyEventUp) != 0;
    };
    EXPECT_THROW(SendKeys("+^%(ab", true), host::Error);
    EXPECT_EQ(Trace(), "Shift+ Control+ Alt+ A+ A- B+ B- Control- Alt-");

    desktop.ClearRecords();
    desktop.failKeyEvent = [](const sim::KeyEvent& e) { return e.vk == 'A' && (e.flags & host::kKeyEventUp) != 0; };
    EXPECT_THROW(SendKeys("+^a", true), host::Error);
    EXPECT_EQ(Trace(), "Shift+ Control+ A+ Shift- Control-");
}

// What the system refuses never went down; what comes after it would vanish too.
TEST_F(SendKeysTest, AKeyTheSystemRefusesStopsTheKeys) {
    std::size_t presses = 0;
    desktop.onKeyEvent = [&](const sim::KeyEvent& e) {
        if ((e.flags & host::kKeyEventUp) == 0 && ++presses == 2) desktop.SetRefuseKeyEvents(true);
    };
    try {
        SendKeys("+abc", true);
        ADD_FAILURE() << "expected the keys to stop";
    } catch (const KeysStopped& stopped) {
        EXPECT_EQ(stopped.reason(), KeysStopped::Reason::Blocked);
    }
    EXPECT_EQ(Trace(), "Shift+ A+") << "refused: A- and Shift-";
    EXPECT_GE(desktop.RefusedKeyEvents(), 2u);
}

// Taken modulo 65536, {BS -1} would send 65535 Backspaces, and {DEL 65536} none.
TEST_F(SendKeysTest, ARepeatCountOutsideZeroTo65535IsAnErrorThatReleasesTheModifiers) {
    const struct {
        const char* keys;
        const char* message;
    } cases[] = {
        {"{BS -1}", "'-1' is not a valid repeat count"},
        {"{DEL 65536}", "'65536' is not a valid repeat count"},
        {"+{F4 65537}", "'65537' is not a valid repeat count"},
        {"^(a{del 0x10000})", "'0x10000' is not a valid repeat count"},
        {"{F4 $FFFFFFFF}", "'$FFFFFFFF' is not a valid repeat count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        desktop.ClearRecords();
        try {
            SendKeys(c.keys, true);
            ADD_FAILURE() << "expected an error";
        } catch (const host::ConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        for (const VirtualKey vk : {kVkShift, kVkControl}) {
            int downs = 0;
            for (const auto& e : desktop.KeyEvents())
                if (e.vk == vk) downs += (e.flags & host::kKeyEventUp) ? -1 : 1;
            EXPECT_EQ(downs, 0) << "modifier " << int{vk} << " left down";
        }
    }
}

TEST_F(SendKeysTest, TheLargestRepeatCountIsSentInFull) {
    KeyDelay = 0;
    EXPECT_TRUE(SendKeys("{F5 65535}", true));
    EXPECT_EQ(desktop.KeyEvents().size(), 2u * 65535u);
}

// A layout that puts the braces elsewhere (AltGr+7 and AltGr+0, as Control+Alt).
TEST_F(SendKeysTest, BracesUseTheCurrentLayoutsKeys) {
    desktop.SetKeyScan('{', 0x0637);
    desktop.SetKeyScan('}', 0x0630);
    SendKeys("{{}{}}", true);
    EXPECT_EQ(Trace(), "Control+ Alt+ 7+ 7- Control- Alt- Control+ Alt+ 0+ 0- Control- Alt-");
}

TEST_F(SendKeysTest, BracesFallBackToTheUsKeysWhenTheLayoutHasNone) {
    desktop.SetKeyScan('{', kNoKey);
    desktop.SetKeyScan('}', kNoKey);
    SendKeys("{{}{}}", true);
    EXPECT_EQ(Trace(), "Shift+ 0xDB+ 0xDB- Shift- Shift+ 0xDD+ 0xDD- Shift-");
}

// --- any character ---

struct LayoutCase {
    sim::Layout layout;
    const char* keys;
    const char* events;
};

// Characters beyond ASCII, on the US and the German layout: a key where the
// layout has one (AltGr as Control+Alt), a Unicode character event where it
// has none, with the prefix rules of any character.
TEST_F(SendKeysTest, EveryCharacterIsTypedOnEitherLayout) {
    using sim::Layout;
    const LayoutCase cases[] = {
        {Layout::Us, "\u00e9", "U+00E9+ U+00E9-"},
        {Layout::Us, "+\u00e9", "Shift+ U+00E9+ U+00E9- Shift-"},
        {Layout::Us, "^(\u00e9a)", "Control+ U+00E9+ U+00E9- A+ A- Control-"},
        {Layout::Us, "\u65e5\u672c", "U+65E5+ U+65E5- U+672C+ U+672C-"},
        {Layout::Us, "\U0001F600", "U+1F600+ U+1F600-"},
        {Layout::Us, "{\u00e9}", "U+00E9+ U+00E9-"},  // not upper-cased: only a to z are
        {Layout::Us, "{\u00e9 3}", "U+00E9+ U+00E9- U+00E9+ U+00E9- U+00E9+ U+00E9-"},
        {Layout::Us, "+{\u00e9 0}a", "Shift+ Shift- A+ A-"},  // the prefix went with the count of 0
        {Layout::Us, "{\u00e9\u00e9}", "box:Invalid Key Name in StringToVKey(\"\u00e9\u00e9\")"},
        {Layout::De, "\u00fc\u00dc\u00df?", "0xBA+ 0xBA- Shift+ 0xBA+ 0xBA- Shift- 0xDB+ 0xDB- Shift+ 0xDB+ 0xDB- Shift-"},
        {Layout::De, "zy", "Z+ Z- Y+ Y-"},
        {Layout::De, "{@}\u20ac", "Control+ Alt+ Q+ Q- Control- Alt- Control+ Alt+ E+ E- Control- Alt-"},
        {Layout::De, "[]\\{~}|", "Control+ Alt+ 8+ 8- Control- Alt- Control+ Alt+ 9+ 9- Control- Alt- "
                               "Control+ Alt+ 0xDB+ 0xDB- Control- Alt- Control+ Alt+ 0xBB+ 0xBB- Control- Alt- "
                               "Control+ Alt+ 0xE2+ 0xE2- Control- Alt-"},
        {Layout::De, "{{}{}}", "Control+ Alt+ 7+ 7- Control- Alt- Control+ Alt+ 0+ 0- Control- Alt-"},
        {Layout::De, "{@ 2}", "Control+ Alt+ Q+ Q- Q+ Q- Control- Alt-"},
        {Layout::De, "${@}", "Control+ Control+ Alt+ Q+ Q- Control- Alt- Control-"},
        {Layout::De, "{+}{~}", "0xBB+ 0xBB- Control+ Alt+ 0xBB+ 0xBB- Control- Alt-"},
        {Layout::De, "\u00e9", "U+00E9+ U+00E9-"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::string(c.layout == Layout::De ? "de: " : "us: ") + c.keys);
        desktop.SetLayout(c.layout);
        desktop.ClearRecords();
        EXPECT_TRUE(SendKeys(c.keys, true));
        EXPECT_EQ(Trace(), c.events);
    }
}

TEST_F(SendKeysTest, TheGermanLayoutsOwnScanCodesGoWithItsKeys) {
    desktop.SetLayout(sim::Layout::De);
    SendKeys("z\u00fc", true);
    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    EXPECT_EQ(desktop.KeyEvents()[0].scan, 0x15);  // Z sits where a US keyboard has Y
    EXPECT_EQ(desktop.KeyEvents()[2].scan, 0x1A);
}

// Only where text is not converted by the host can it hold bytes that are no
// UTF-8: each run of them is one box, and skipped.
TEST_F(SendKeysTest, BytesThatAreNoCharactersAreShownOnceARunAndSkipped) {
    const KeyStringCase cases[] = {
        {"a\xE9" "b", "A+ A- box:Invalid character in SendKeys(\"a\xE9" "b\") B+ B-", true},
        {"\xE9\xE8\xFF" "b", "box:Invalid character in SendKeys(\"\xE9\xE8\xFF" "b\") B+ B-", true},
        {"+\xC3", "Shift+ Shift- box:Invalid character in SendKeys(\"+\xC3\") Shift+ Shift-", true},
        {"{\xE9}b", "box:Invalid character in SendKeys(\"{\xE9}b\") B+ B-", true},
        {"\xED\xA0\x80", "box:Invalid character in SendKeys(\"\xED\xA0\x80\")", true},  // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        desktop.ClearRecords();
        EXPECT_EQ(SendKeys(c.keys, true), c.result);
        EXPECT_EQ(Trace(), c.events);
    }
}

TEST_F(SendKeysTest, ANameIsCutToTwentyCharactersNotBytes) {
    SendKeys("{\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
             "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4XYZ}", true);
    EXPECT_EQ(Trace(), "box:Invalid Key Name in StringToVKey(\"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
                       "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\")");
}

// The characters a string may send as Unicode events are named to the host
// once, before the first key, and the host hears when the string is over,
// however it ended.
TEST_F(SendKeysTest, TheHostPreparesTheUnicodeCharactersOnceAStringAndHearsItsEnd) {
    SendKeys("\u00e9a\u00e9\u03a9{\u65e5 2}", true);
    EXPECT_EQ(desktop.UnicodePreparations(), std::vector<std::u32string>{U"\u00e9\u03a9\u65e5"});
    EXPECT_FALSE(desktop.KeyStringOpen());

    desktop.ClearRecords();
    SendKeys("abc", true);
    EXPECT_TRUE(desktop.UnicodePreparations().empty()) << "nothing to prepare";

    EXPECT_THROW(SendKeys("\u00e9{BS -1}", true), host::ConvertError);
    EXPECT_FALSE(desktop.KeyStringOpen());
}

// So are the named keys, for a host that must bind those its keymap lacks:
// each once, with its extended flag, whatever form it is pressed in.
TEST_F(SendKeysTest, TheHostHearsOfTheNamedKeysOnceAString) {
    SendKeys("{F13}{nosuch}{vk5b 2}{LWIN DOWN}{NUMPADENTER}{ENTER}a{F13 UP}{{}{é}", true);
    const std::vector<NamedKey> keys = {{0x7C, false}, {0x5B, true}, {0x0D, true}, {0x0D, false}};
    EXPECT_EQ(desktop.KeyPreparations(), std::vector<std::vector<NamedKey>>{keys});
    EXPECT_FALSE(desktop.KeyStringOpen());
}

// Where the host types any character as itself (X11), so are ASCII ones the
// layout has no key for, the braces included.
TEST_F(SendKeysTest, AHostThatTypesAnyCharacterTypesAsciiWithoutAKeyToo) {
    desktop.SetUnicodeEventsForAscii(true);
    desktop.SetKeyScan(U'x', kNoKey);
    desktop.SetKeyScan(U'@', kNoKey);
    desktop.SetKeyScan(U'{', kNoKey);
    SendKeys("x{{}{@}", true);
    EXPECT_EQ(Trace(), "U+0078+ U+0078- U+007B+ U+007B- U+0040+ U+0040-");
    EXPECT_EQ(desktop.UnicodePreparations(), std::vector<std::u32string>{U"x{@"});
}

}  // namespace
}  // namespace vrisk::testing
