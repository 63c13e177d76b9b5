// Console mode: every key by its place on the guest's layout, whatever the
// host's layout is; never a Unicode event, never a virtual key.

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "keys/key_output.h"
#include "host/utf8.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using Lines = std::vector<std::string>;

// A guest with a German layout of its own, written out here: what it types
// for each key by its place, alone, with Shift and with AltGr.
struct GermanKey {
    // An empty text means the guest types nothing for that key in that state.
    const char* plain;
    const char* shifted;
    const char* altGr;
};
// Only the places the test texts use are listed; GuestTyped reads any other place as "?".
const std::map<PhysicalKey, GermanKey> kGuestGerman = {
    {2, {"1", "!", ""}},   {8, {"7", "/", "{"}},  {12, {"ß", "?", "\\"}}, {16, {"q", "Q", "@"}},
    {18, {"e", "E", "€"}}, {19, {"r", "R", ""}},  {21, {"z", "Z", ""}},   {24, {"o", "O", ""}},
    {26, {"ü", "Ü", ""}},  {34, {"g", "G", ""}},  {35, {"h", "H", ""}},   {44, {"y", "Y", ""}},
    {50, {"m", "M", "µ"}}, {51, {",", ";", ""}},  {52, {".", ":", ""}},   {57, {" ", " ", ""}},
};

// What the guest makes of the keys it was sent; "?" for a key it does not
// know, and every event that is no key by its place.
std::string GuestTyped(const std::vector<sim::KeyEvent>& events) {
    // Shift and AltGr are held state, carried from their down event to their up event across the
    // whole list.
    bool shift = false, altGr = false;
    std::string text;
    for (const sim::KeyEvent& e : events) {
        // One event without a place ends the reading, and the marker makes any comparison with the
        // expected text fail.
        if (e.physical == 0) return text + "<not a key by its place>";
        const bool down = (e.flags & host::kKeyEventUp) == 0;
        if (e.physical == 42) shift = down;
        else if (e.physical == 100) altGr = down;
        else if (down) {
            const auto it = kGuestGerman.find(e.physical);
            // AltGr wins over Shift, and key-ups add nothing: place 16 down with AltGr held gives
            // "@", with only Shift "Q".
            text += it == kGuestGerman.end() ? "?"
                    : altGr                  ? it->second.altGr
                    : shift                  ? it->second.shifted
                                             : it->second.plain;
        }
    }
    return text;
}

class ConsoleMode : public testing::AppTest {
protected:
    // Every console test has the window without start-up and one target that takes the focus at
    // once.
    ConsoleMode() {
        CreateWindowOnly();
        target = AddTarget("Target");
    }
    WindowId target = 0;
};

TEST_F(ConsoleMode, TypesTheGuestsKeysByTheirPlaceWhateverTheHostsLayout) {
    // The text needs a German guest's own keys: umlauts, ß, "@" through AltGr, and z and y, which
    // sit at different places than on a US layout.
    const std::string text = "Grüße, @home: z/y!";
    // Both host layouts must give the same trace, since console mode sends places and never the
    // host's keys.
    for (const sim::Layout host : {sim::Layout::Us, sim::Layout::De}) {
        SCOPED_TRACE(host == sim::Layout::Us ? "host us" : "host de");
        desktop.SetLayout(host);
        // Clearing the records keeps each pass's trace and events to its own run.
        desktop.ClearRecords();
        SendIt("ocde aTarget \"t" + text + "\"");
        EXPECT_EQ(GuestTyped(desktop.KeyEvents()), text);
        EXPECT_EQ(Trace(),
                  "[Shift]+ [G]+ [G]- [Shift]- [R]+ [R]- [0xDB]+ [0xDB]- [0xBD]+ [0xBD]- [E]+ [E]- [0xBC]+ [0xBC]- "
                  "[Space]+ [Space]- [RAlt]+x [Q]+ [Q]- [RAlt]-x [H]+ [H]- [O]+ [O]- [M]+ [M]- [E]+ [E]- "
                  "[Shift]+ [0xBE]+ [0xBE]- [Shift]- [Space]+ [Space]- [Y]+ [Y]- [Shift]+ [7]+ [7]- [Shift]- "
                  "[Z]+ [Z]- [Shift]+ [1]+ [1]- [Shift]-");
    }
    // Without console mode the same text goes by the host's layout, as virtual
    // keys and Unicode events: what such a guest cannot read.
    desktop.SetLayout(sim::Layout::Us);
    desktop.ClearRecords();
    // "oc-" turns console mode off again, so the same text goes out the host's way.
    SendIt("oc- aTarget \"t" + text + "\"");
    // Only a mismatch is checked: the guest cannot read the text, whatever it makes of it.
    EXPECT_NE(GuestTyped(desktop.KeyEvents()), text);
}

struct ConsoleCase {
    const char* name;
    const char* items;
    const char* keys;
};

// Names each parameter in the test output by its case name.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleKeys : public ConsoleMode, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleKeys, GoByTheirPlace) {
    const ConsoleCase& c = GetParam();
    // Every case runs its items against the target, with console options taken from the items
    // themselves.
    SendIt(std::string("aTarget ") + c.items);
    EXPECT_EQ(Trace(), c.keys);
}

// The "oc-" case shows the two kinds side by side: with "ocde" z comes out as the bracketed [Y],
// after "oc-" as the host's unbracketed Z.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeys,
    ::testing::Values(
        ConsoleCase{"prefixes and named keys", "ocde k^z%{F4}{ENTER}{NUMPADENTER}{UP}",
                    "[Control]+ [Y]+ [Y]- [Control]- [Alt]+ [F4]+ [F4]- [Alt]- [Enter]+ [Enter]- "
                    "[NumpadEnter]+x [NumpadEnter]-x [0x26]+x [0x26]-x"},
        ConsoleCase{"a key held down and let go", "ocfr \"k{a DOWN}{SHIFT DOWN}{a UP}\"",
                    "[Q]+ [Shift]+ [Q]- [Shift]-"},
        ConsoleCase{"a dead key's character, with Space after", "ocde t^", "[0xC0]+ [0xC0]- [Space]+ [Space]-"},
        ConsoleCase{"line breaks and tabs", "ocus \"ta\tb\nc\"",
                    "[A]+ [A]- [Tab]+ [Tab]- [B]+ [B]- [Enter]+ [Enter]- [C]+ [C]-"},
        ConsoleCase{"oc- goes back to the host's keyboard", "ocde kz oc- kz", "[Y]+ [Y]- Z+ Z-"},
        ConsoleCase{"what the guest layout lacks is a box, never a Unicode event", "ocus t€ k€",
                    "box:No key for U+20AC (byte offset 0 of the text) box:Invalid Key Name in SendKeys(\"€\")"},
        ConsoleCase{"a named key without a place", "ocde k{VK07}x",
                    "box:Invalid Key Name in StringToVKey(\"VK07\") [X]+ [X]-"}));

struct BadConsole {
    const char* name;
    const char* item;
    const char* error;
};

void PrintTo(const BadConsole& c, std::ostream* os) { *os << c.name; }

class ConsoleRefused : public ConsoleMode, public ::testing::WithParamInterface<BadConsole> {};

TEST_P(ConsoleRefused, EndsTheRunBeforeAKeyGoesTheWrongWay) {
    const BadConsole& c = GetParam();
    // Only the case named for the back end gives the desktop a reason why keys by place are
    // unavailable; the other cases give none.
    desktop.SetPhysicalKeysUnavailable(std::string(c.name) == "a back end without keys by place"
                                           ? "the wlroots back end cannot write the keymap of plain PC keys for "
                                             "its virtual keyboard"
                                           : "");
    // With boxes off the error goes to standard error, and the "kz" after the refused item must
    // send nothing.
    SendIt(std::string("ob- aTarget ") + c.item + " kz");
    EXPECT_EQ(desktop.StandardError(), Lines{std::string("vrisk: ") + c.error});
    EXPECT_EQ(Trace(), "");
    // A refused item leaves no console layout set.
    EXPECT_EQ(ConsoleLayout, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ConsoleRefused,
    ::testing::Values(
        BadConsole{"a layout no one knows", "ocxx",
                   "\"ocxx\"? no keyboard layout is named \"xx\" (xkb's names: ocus, ocde, ocfr, ocgb...)"},
        BadConsole{"no layout", "oc",
                   "\"oc\"? no keyboard layout is named \"\" (xkb's names: ocus, ocde, ocfr, ocgb...)"},
        BadConsole{"a back end without keys by place", "ocde",
                   "\"ocde\": console mode sends keys by their place, and the wlroots back end cannot write the "
                   "keymap of plain PC keys for its virtual keyboard"}));

TEST_F(ConsoleMode, AStopLetsGoOfTheKeysByTheirPlace) {
    const WindowId other = AddWindow("Other");
    // A click elsewhere while A's key is down: its release and Shift's still go.
    desktop.onKeyEvent = [&](const sim::KeyEvent& e) {
        // The foreground moves away the moment place 30 goes down, partway through "tAB".
        if (e.physical == 30 && (e.flags & host::kKeyEventUp) == 0) desktop.SetForeground(other);
    };
    SendIt("ob- ocde aTarget tAB");
    // After the stop the held A and Shift are still let go, and B is never sent.
    EXPECT_EQ(Trace(), "[Shift]+ [A]+ [A]- [Shift]-");
    EXPECT_TRUE(ErrorSeen);
}

TEST_F(ConsoleMode, HoldsFromItsItemOnAndStartsOffInEveryProcess) {
    // An option item alone is enough to set the layout; ResetRunState then brings it back to its
    // start value, null.
    SendIt("ocgb");
    EXPECT_NE(ConsoleLayout, nullptr) << "an option item, applied in every run";
    ResetRunState();
    EXPECT_EQ(ConsoleLayout, nullptr);
}

}  // namespace
}  // namespace vrisk
