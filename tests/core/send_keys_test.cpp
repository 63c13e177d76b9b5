// The key string language: what each key string presses, and its boxes.

#include <gtest/gtest.h>

#include <iterator>
#include <string>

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

// Written from the list of named keys, not read from KeyNameTable: a wrong code
// in the table fails here.
TEST_F(SendKeysTest, EveryNamedKeyHasItsVirtualKey) {
    const struct {
        const char* name;
        VirtualKey vk;
    } names[] = {
        {"BACKSPACE", 0x08}, {"BKSP", 0x08}, {"BREAK", 0x03}, {"BS", 0x08}, {"CAPSLOCK", 0x14},
        {"CLEAR", 0x0C}, {"DEL", 0x2E}, {"DELETE", 0x2E}, {"DOWN", 0x28}, {"END", 0x23},
        {"ENTER", 0x0D}, {"ESC", 0x1B}, {"ESCAPE", 0x1B}, {"F1", 0x70}, {"F10", 0x79},
        {"F11", 0x7A}, {"F12", 0x7B}, {"F13", 0x7C}, {"F14", 0x7D}, {"F15", 0x7E},
        {"F16", 0x7F}, {"F2", 0x71}, {"F3", 0x72}, {"F4", 0x73}, {"F5", 0x74},
        {"F6", 0x75}, {"F7", 0x76}, {"F8", 0x77}, {"F9", 0x78}, {"HELP", 0x2F},
        {"HOME", 0x24}, {"INS", 0x2D}, {"LEFT", 0x25}, {"NUMLOCK", 0x90}, {"PGDN", 0x22},
        {"PGUP", 0x21}, {"PRTSC", 0x2C}, {"RIGHT", 0x27}, {"SCROLLLOCK", 0x91}, {"TAB", 0x09},
        {"UP", 0x26},
    };
    static_assert(std::size(names) == std::size(KeyNameTable));
    for (const auto& entry : names) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(StringToVKey(entry.name), entry.vk);
    }
    EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_F(SendKeysTest, EveryNameOfTheTableIsFound) {
    for (const auto& entry : KeyNameTable) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(StringToVKey(entry.name), entry.vk);
    }
    EXPECT_TRUE(desktop.Boxes().empty());
    EXPECT_EQ(StringToVKey("F17"), kNoKey);
    EXPECT_EQ(StringToVKey("up"), kNoKey);  // the lookup itself is exact
    EXPECT_EQ(StringToVKey("UP "), kNoKey);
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
    EXPECT_FALSE(desktop.UnicodeEventsOpen());

    desktop.ClearRecords();
    SendKeys("abc", true);
    EXPECT_TRUE(desktop.UnicodePreparations().empty()) << "nothing to prepare";

    EXPECT_THROW(SendKeys("\u00e9{BS -1}", true), host::ConvertError);
    EXPECT_FALSE(desktop.UnicodeEventsOpen());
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
