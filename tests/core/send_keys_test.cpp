// The key string language: what each key string presses, and its boxes.

#include <gtest/gtest.h>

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
    {"{F4 65537}", "F4+ F4-", true},  // only the low 16 bits of the count
    {"{f4}", "F4+ F4-", true},
    {"{a}", "Shift+ A+ A- Shift-", true},
    {"{a 2}", "Shift+ A+ A- A+ A- Shift-", true},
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
    {"a\xE9" "b", "A+ A- box:Invalid Key Name in SendKeys(\"a\xE9" "b\") B+ B-", true},
    {"{\xE9}b", "B+ B-", true},  // a single character with no key: nothing, no box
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

TEST_F(SendKeysTest, OtherBoxesKeepThePrefixHeldForTheNextKey) {
    EXPECT_TRUE(SendKeys("+{NOSUCH}a", true));
    EXPECT_EQ(Trace(), "Shift+ box:Invalid Key Name in StringToVKey(\"NOSUCH\") A+ A- Shift-");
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

}  // namespace
}  // namespace vrisk::testing
