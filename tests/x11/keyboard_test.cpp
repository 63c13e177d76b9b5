// The keyboard of X11System on a real server: layout lookups and key events
// through the XTEST device, Unicode characters on bound keycodes, and the
// keymap left as it was found.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/x11/x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "host/types.h"
#include "host/utf8.h"

namespace vrisk::x11test {
namespace {

using host::x11::X11System;

std::u32string U32(const std::string& text) {
    std::u32string result;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = utf8::Decode(text, i);
        result += step.character;
        i += step.length;
    }
    return result;
}

void Key(X11System& sys, std::uint8_t vk, bool up) { sys.keybd_event(vk, 0, up ? host::kKeyEventUp : 0, 0); }

// Types a text as the core does: the layout's keys (with Shift as a key of
// its own), Unicode events for the rest, prepared once for the whole text.
void TypeAsCore(X11System& sys, const std::u32string& text) {
    std::u32string unicode;
    for (const char32_t ch : text)
        if (sys.VkKeyScanW(ch) == kNoKey && sys.TypesAsUnicodeEvent(ch)) unicode += ch;
    sys.BeginKeyString(unicode, {});
    for (const char32_t ch : text) {
        const KeyCode code = sys.VkKeyScanW(ch);
        if (code == kNoKey) {
            sys.SendUnicodeEvent(ch, false);
            sys.SendUnicodeEvent(ch, true);
            continue;
        }
        const auto vk = static_cast<std::uint8_t>(code & 0xFF);
        const bool shift = (code & 0x100) != 0;
        if (shift) Key(sys, 0x10, false);
        Key(sys, vk, false);
        Key(sys, vk, true);
        if (shift) Key(sys, 0x10, true);
    }
    sys.EndKeyString();
}

class KeyboardTest : public X11Test {};

// Counts the XKB map notifications the server sends about one device.
class MapNotifications {
public:
    MapNotifications(Display* display, int device) : display_(display), device_(device) {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        XkbQueryExtension(display, &opcode, &event_, &error, &major, &minor);
        XkbSelectEvents(display, static_cast<unsigned>(device), XkbMapNotifyMask, XkbMapNotifyMask);
        Count();
    }
    // How many came since the last call.
    int Count() {
        XSync(display_, False);
        int count = 0;
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            const auto& xkb = reinterpret_cast<const XkbEvent&>(e);
            if (e.type == event_ && xkb.any.xkb_type == XkbMapNotify && static_cast<int>(xkb.any.device) == device_) ++count;
        }
        return count;
    }

private:
    Display* display_;
    int device_;
    int event_ = 0;
};

struct TypingCase {
    const char* name;
    const char* layout;
    const char* text;
};

class Typing : public KeyboardTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, ArrivesAsTheTextAndLeavesTheKeymapAsItWas) {
    const TypingCase& c = GetParam();
    SetLayout(c.layout);
    X11System sys;
    Keylog target("vrisk typing target");
    Focus(sys, target.window());
    const KeymapSnapshot before = Snapshot(display_->get(), sys.XTestDeviceId());

    TypeAsCore(sys, U32(c.text));
    EXPECT_EVENTUALLY(target.Text() == c.text, std::string("the text \"") + c.text + "\"")
        << "got \"" << target.Text() << "\"";
    EXPECT_EQ(Differences(before, Snapshot(display_->get(), sys.XTestDeviceId())), "") << "the keymap was not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Typing,
    ::testing::Values(TypingCase{"UsKeys", "us", "Hello, World! [x] {y} ~`;:'\"<>?/|\\ 0123456789 -_=+"},
                      TypingCase{"GermanKeys", "de", "Zürich: Größe ÄÖÜ ß?#'+*<>-_ yz YZ"},
                      TypingCase{"OnNoLayout", "us", "é€Ω日本"},
                      // AltGr characters have no key to report: they go as Unicode events.
                      TypingCase{"GermanAltGr", "de", "@€{[]}\\~|"},
                      TypingCase{"Mixed", "de", "ça coûte 5€ – naïve 日本語"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KeyboardTest, LookupsFollowTheLayout) {
    struct Case {
        const char* layout;
        char32_t character;
        KeyCode code;
    };
    X11System sys;
    for (const Case c : {Case{"us", U'a', 0x41}, Case{"us", U'A', 0x141}, Case{"us", U'1', 0x31},
                         Case{"us", U'!', 0x131}, Case{"us", U';', 0xBA}, Case{"us", U':', 0x1BA},
                         Case{"us", U'\'', 0xDE}, Case{"us", U'~', 0x1C0}, Case{"us", U'<', 0x1BC},
                         Case{"us", U'ü', kNoKey}, Case{"de", U'z', 0x5A}, Case{"de", U'Y', 0x159},
                         Case{"de", U';', 0x1BC}, Case{"de", U'-', 0xBD}, Case{"de", U'@', kNoKey},
                         Case{"de", U'€', kNoKey}, Case{"de", U'{', kNoKey}, Case{"us", U'z', 0x5A}}) {
        SetLayout(c.layout);
        EXPECT_EQ(sys.VkKeyScanW(c.character), c.code)
            << c.layout << " U+" << std::hex << static_cast<unsigned>(c.character);
    }
}

TEST_F(KeyboardTest, GermanExtraKeysGetVirtualKeysThatTypeThem) {
    SetLayout("de");
    X11System sys;
    Keylog target("vrisk extra keys target");
    Focus(sys, target.window());
    std::string expected;
    for (const char* ch : {"ü", "ö", "ä", "ß", "#", "+", "<"}) {
        const KeyCode code = sys.VkKeyScanW(U32(ch)[0]);
        ASSERT_NE(code, kNoKey) << ch;
        EXPECT_EQ(code >> 8, 0) << ch << " needs no modifier";
        const auto vk = static_cast<std::uint8_t>(code);
        EXPECT_TRUE((vk >= 0x92 && vk <= 0x96) || vk == 0xDF || vk == 0xE1 || vk == 0xE3 || vk == 0xE4 ||
                    vk == 0xE6 || (vk >= 0xE9 && vk <= 0xF5))
            << ch << " got vk 0x" << std::hex << int(vk);
        Key(sys, vk, false);
        Key(sys, vk, true);
        expected += ch;
    }
    EXPECT_EVENTUALLY(target.Text() == expected, "the German keys' text") << "got \"" << target.Text() << "\"";
}

// A keymap change while the object lives is picked up before the next lookup.
TEST_F(KeyboardTest, LayoutSwitchedWhileRunning) {
    SetLayout("us");
    X11System sys;
    Keylog target("vrisk layout switch target");
    Focus(sys, target.window());
    EXPECT_EQ(sys.VkKeyScanW(U'ü'), kNoKey);
    EXPECT_EQ(sys.MapVirtualKeyA('Z', 0), 0x2Cu);  // bottom row on US
    TypeAsCore(sys, U"zy");

    SetLayout("de");
    EXPECT_NE(sys.VkKeyScanW(U'ü'), kNoKey);
    EXPECT_EQ(sys.MapVirtualKeyA('Z', 0), 0x15u);  // top row on German
    TypeAsCore(sys, U"zyü");
    EXPECT_EVENTUALLY(target.Text() == "zyzyü", "the text typed across the switch") << "got \"" << target.Text() << "\"";
}

// The user's keyboard and the XTEST device can hold different layouts; the
// master shows whichever typed last. Keys must follow the XTEST device's.
TEST_F(KeyboardTest, FollowsTheXTestKeyboardNotTheCoreOne) {
    X11System sys;
    const int xvfbKeyboard = display_->DeviceId("Xvfb keyboard");
    if (xvfbKeyboard < 0) GTEST_SKIP() << "no \"Xvfb keyboard\" device to hold another layout";
    Keylog target("vrisk two layouts target");
    Focus(sys, target.window());
    ASSERT_EQ(RunProgram({"setxkbmap", "-device", std::to_string(sys.XTestDeviceId()), "de"}), 0);
    // One key from the other keyboard: the master takes its (US) keymap.
    XDevice* device = XOpenDevice(display_->get(), static_cast<XID>(xvfbKeyboard));
    ASSERT_NE(device, nullptr);
    const unsigned shift = XKeysymToKeycode(display_->get(), XK_Shift_L);
    XTestFakeDeviceKeyEvent(display_->get(), device, shift, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(display_->get(), device, shift, False, nullptr, 0, CurrentTime);
    XCloseDevice(display_->get(), device);
    XSync(display_->get(), False);
    const auto coreKeysym = [&](int keycode) {
        int perKey = 0;
        KeySym* syms = XGetKeyboardMapping(display_->get(), static_cast<KeyCode>(keycode), 1, &perKey);
        const KeySym sym = syms[0];
        XFree(syms);
        return sym;
    };
    ASSERT_EVENTUALLY(coreKeysym(34) == XK_bracketleft, "the core keymap to be US again (keycode 34: [, not ü)");

    // Looked up while the core map says US: a back end that read it would find no ü.
    EXPECT_NE(sys.VkKeyScanW(U'ü'), kNoKey);
    EXPECT_EQ(sys.MapVirtualKeyA('Z', 0), 0x15u);  // z on the German top row
    // Our first key makes the master take the XTEST device's map again. Two
    // switches close together can leave a client translating with the first
    // one's map (seen about once in ten runs, whoever types): let the target
    // take in each switch before the text goes.
    ASSERT_TRUE(display_->Ping(target.window())) << "the target did not answer";
    Key(sys, 0x10, false);
    Key(sys, 0x10, true);
    ASSERT_EVENTUALLY(coreKeysym(34) == XK_udiaeresis, "the core keymap to follow the XTEST keyboard");
    ASSERT_TRUE(display_->Ping(target.window())) << "the target did not answer";
    TypeAsCore(sys, U"züy");
    EXPECT_EVENTUALLY(target.Text() == "züy", "the text typed on the XTEST device's layout")
        << "got \"" << target.Text() << "\"";
}

// More distinct characters than free keycodes: batches, bound in order of
// first use, and no change of the keymap per character.
TEST_F(KeyboardTest, MoreCharactersThanFreeKeycodes) {
    X11System sys;
    Keylog target("vrisk many characters target");
    Focus(sys, target.window());
    const KeymapSnapshot before = Snapshot(display_->get(), sys.XTestDeviceId());
    const int free = FreeKeycodes(before);
    ASSERT_GT(free, 10);
    std::u32string text;
    for (int i = 0; i < free + 10; ++i) text += static_cast<char32_t>(0x4E00 + i);
    text += text[0];
    const std::string expected = utf8::Encode(text);

    MapNotifications notifications(display_->get(), sys.XTestDeviceId());
    // The server tells of one change more than once (the device, then again
    // as the master follows it): count what one change of ours makes.
    sys.BeginKeyString(U"é", {});
    sys.EndKeyString();
    const int perChange = notifications.Count() / 2;
    ASSERT_GT(perChange, 0) << "no notification of the keymap's changes came";

    TypeAsCore(sys, text);
    EXPECT_EVENTUALLY(target.Text() == expected, "all the characters") << "got \"" << target.Text() << "\"";
    const int changes = notifications.Count() / perChange;
    // Two batches (the second takes the first character back along), one restore.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(Differences(before, Snapshot(display_->get(), sys.XTestDeviceId())), "") << "the keymap was not restored";
}

TEST_F(KeyboardTest, KeyStillDownIsReleasedBeforeTheKeymapIsRestored) {
    X11System sys;
    Keylog target("vrisk held key target");
    Focus(sys, target.window());
    const KeymapSnapshot before = Snapshot(display_->get(), sys.XTestDeviceId());
    sys.BeginKeyString(U"é", {});
    sys.SendUnicodeEvent(U'é', false);
    sys.EndKeyString();
    EXPECT_EVENTUALLY(target.Lines().size() >= 2 && target.Lines().back().rfind("release ", 0) == 0,
                      "the release of the held key");
    char keys[32];
    XQueryKeymap(display_->get(), keys);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(keys[i], 0) << "a key is still down near keycode " << i * 8;
    EXPECT_EQ(Differences(before, Snapshot(display_->get(), sys.XTestDeviceId())), "") << "the keymap was not restored";
}

// What the keeper of the keys would find, at every step of a string: each
// keycode down on the server and each keysym bound to a spare keycode, and
// nothing once the string has ended, whatever ended it (a layout switch that
// wipes the bindings included).
TEST_F(KeyboardTest, TheKeeperFindsWhatIsDownAndBoundOnTheServerAtEveryStep) {
    X11System sys;
    Keylog target("vrisk kept keys target");
    Focus(sys, target.window());
    Display* const d = display_->get();
    const auto downOnServer = [&] {
        char keys[32];
        XQueryKeymap(d, keys);
        std::vector<std::uint32_t> down;
        for (std::uint32_t kc = 8; kc < 256; ++kc)
            if ((keys[kc / 8] >> (kc % 8)) & 1) down.push_back(kc);
        return down;
    };
    const auto kept = [&] {
        std::vector<std::uint32_t> held = sys.Kept().Held();
        std::sort(held.begin(), held.end());
        return held;
    };
    // Every binding the keeper knows of holds its keysym on the device, and
    // every keysym the string may need is among them.
    const auto bindingsOnServer = [&](std::size_t wanted) {
        XkbDescPtr map = XkbGetMap(d, XkbKeySymsMask, static_cast<unsigned>(sys.XTestDeviceId()));
        std::string wrong;
        for (const auto& b : sys.Kept().Bindings())
            if (XkbKeyNumSyms(map, b.code) == 0 || XkbKeySymEntry(map, b.code, 0, 0) != b.value)
                wrong += " " + std::to_string(b.code);
        XkbFreeKeyboard(map, XkbAllComponentsMask, True);
        if (sys.Kept().Bindings().size() < wanted) wrong += " (fewer than " + std::to_string(wanted) + ")";
        return wrong;
    };
    struct Step {
        const char* what;
        std::function<void()> send;
    };
    const std::vector<Step> steps = {
        {"Shift down", [&] { Key(sys, 0x10, false); }},
        {"Ω down, on a bound keycode", [&] { sys.SendUnicodeEvent(U'Ω', false); }},
        {"F20 down, bound too", [&] { sys.keybd_event(0x83, 0, 0, 0); }},
        {"a down", [&] { Key(sys, 'A', false); }},
        {"€ down", [&] { sys.SendUnicodeEvent(U'€', false); }},
        {"a up", [&] { Key(sys, 'A', true); }},
        {"LSHIFT up, Shift's keycode", [&] { Key(sys, 0xA0, true); }},
        {"Ω up", [&] { sys.SendUnicodeEvent(U'Ω', true); }},
    };
    sys.BeginKeyString(U"Ω€", {NamedKey{0x83, false}});
    EXPECT_EQ(bindingsOnServer(3), "") << "after the string's bindings";
    for (const Step& step : steps) {
        step.send();
        XSync(d, False);
        EXPECT_EQ(kept(), downOnServer()) << "after " << step.what;
        EXPECT_EQ(bindingsOnServer(0), "") << "after " << step.what;
    }
    SetLayout("de");  // wipes the bindings: the keeper forgets them
    sys.VkKeyScanW(U'a');  // the back end takes the new keymap in
    EXPECT_EQ(bindingsOnServer(0), "") << "after the layout switch";
    sys.keybd_event(0x83, 0, host::kKeyEventUp, 0);
    sys.SendUnicodeEvent(U'€', true);
    sys.EndKeyString();
    EXPECT_TRUE(sys.Kept().Held().empty()) << ::testing::PrintToString(sys.Kept().Held());
    EXPECT_TRUE(sys.Kept().Bindings().empty()) << sys.Kept().Bindings().size() << " bindings left";
    EXPECT_EQ(downOnServer(), std::vector<std::uint32_t>{});
}

// A layout switched in the middle of a string moves keys to other keycodes and
// wipes the bindings: every key must still come up where it went down.
TEST_F(KeyboardTest, KeysGoUpWhereTheyWentDownAcrossALayoutSwitch) {
    SetLayout("de");
    X11System sys;
    const KeymapSnapshot german = Snapshot(display_->get(), sys.XTestDeviceId());
    SetLayout("us");
    Keylog target("vrisk layout switch held target");
    Focus(sys, target.window());
    sys.BeginKeyString(U"é", {});
    Key(sys, 0x10, false);
    Key(sys, 'Z', false);  // the bottom row's key on US, the top row's on German
    sys.SendUnicodeEvent(U'é', false);
    SetLayout("de");
    Key(sys, 'Z', true);
    sys.SendUnicodeEvent(U'é', true);
    Key(sys, 0x10, true);
    sys.EndKeyString();

    XSync(display_->get(), False);
    char keys[32];
    XQueryKeymap(display_->get(), keys);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(keys[i], 0) << "a key is still down near keycode " << i * 8;
    EXPECT_EQ(Differences(german, Snapshot(display_->get(), sys.XTestDeviceId())), "")
        << "the keymap is not the new layout's";
}

TEST_F(KeyboardTest, DestructorRestoresTheKeymap) {
    int device = 0;
    KeymapSnapshot before;
    {
        X11System sys;
        device = sys.XTestDeviceId();
        before = Snapshot(display_->get(), device);
        sys.BeginKeyString(U"é€Ω", {});
        ASSERT_FALSE(Snapshot(display_->get(), device) == before) << "nothing was bound";
    }
    EXPECT_EQ(Differences(before, Snapshot(display_->get(), device)), "") << "the keymap was not restored";
}

// Every named key arrives as its keysym, with NumLock off as Xvfb starts:
// those the keymap has (the Windows keys, the numpad's operators, most media
// keys) on their keys, those it lacks (F13 to F24, the numpad's digits,
// XF86Stop, XF86Launch0) on keycodes bound for the string, more of them than
// there are free keycodes, and one not announced at all (F17). German's right
// Alt is AltGr, as on Windows. The keymap is as it was afterwards.
class NamedKeys : public KeyboardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedKeys, ArriveAsTheirKeysymsAndLeaveTheKeymapAsItWas) {
    SetLayout(GetParam());
    X11System sys;
    Keylog target("vrisk named keys target");
    Focus(sys, target.window());
    const KeymapSnapshot before = Snapshot(display_->get(), sys.XTestDeviceId());
    const struct {
        NamedKey key;
        const char* keysym;
    } keys[] = {
        {{0x5B, true}, "Super_L"}, {{0x5C, true}, "Super_R"}, {{0x5D, true}, "Menu"}, {{0x20, false}, "space"},
        {{0x13, false}, "Pause"}, {{0x60, false}, "KP_0"}, {{0x61, false}, "KP_1"}, {{0x62, false}, "KP_2"},
        {{0x63, false}, "KP_3"}, {{0x64, false}, "KP_4"}, {{0x65, false}, "KP_5"}, {{0x66, false}, "KP_6"},
        {{0x67, false}, "KP_7"}, {{0x68, false}, "KP_8"}, {{0x69, false}, "KP_9"},
        {{0x6E, false}, "KP_Decimal"}, {{0x6B, false}, "KP_Add"}, {{0x6D, false}, "KP_Subtract"},
        {{0x6A, false}, "KP_Multiply"}, {{0x6F, true}, "KP_Divide"}, {{0x0D, true}, "KP_Enter"},
        {{0x0D, false}, "Return"}, {{0x7C, false}, "F13"}, {{0x81, false}, "F18"}, {{0x82, false}, "F19"},
        {{0x83, false}, "F20"}, {{0x84, false}, "F21"}, {{0x85, false}, "F22"}, {{0x86, false}, "F23"},
        {{0x87, false}, "F24"}, {{0x10, false}, "Shift_L"}, {{0x11, false}, "Control_L"}, {{0x12, false}, "Alt_L"},
        {{0xA0, false}, "Shift_L"}, {{0xA1, false}, "Shift_R"}, {{0xA2, false}, "Control_L"},
        {{0xA3, true}, "Control_R"}, {{0xA4, false}, "Alt_L"},
        {{0xA5, true}, std::string(GetParam()) == "de" ? "ISO_Level3_Shift" : "Alt_R"},
        {{0xAD, true}, "XF86AudioMute"}, {{0xAE, true}, "XF86AudioLowerVolume"},
        {{0xAF, true}, "XF86AudioRaiseVolume"}, {{0xB0, true}, "XF86AudioNext"}, {{0xB1, true}, "XF86AudioPrev"},
        {{0xB2, true}, "XF86AudioStop"}, {{0xB3, true}, "XF86AudioPlay"}, {{0xA6, true}, "XF86Back"},
        {{0xA7, true}, "XF86Forward"}, {{0xA8, true}, "XF86Reload"}, {{0xA9, true}, "XF86Stop"},
        {{0xAA, true}, "XF86Search"}, {{0xAB, true}, "XF86Favorites"}, {{0xAC, true}, "XF86HomePage"},
        {{0xB4, true}, "XF86Mail"}, {{0xB5, true}, "XF86AudioMedia"}, {{0xB6, true}, "XF86Launch0"},
        {{0xB7, true}, "XF86Launch1"}, {{0x5F, false}, "XF86Sleep"},
    };
    std::vector<NamedKey> announced;
    for (const auto& k : keys) announced.push_back(k.key);
    sys.BeginKeyString(U"", announced);
    std::string expected;
    const auto press = [&](NamedKey key, const char* keysym) {
        const std::uint32_t flag = key.extended ? host::kKeyEventExtended : 0u;
        sys.keybd_event(key.vk, 0, flag, 0);
        sys.keybd_event(key.vk, 0, flag | host::kKeyEventUp, 0);
        expected += std::string(expected.empty() ? "" : " ") + keysym;
    };
    for (const auto& k : keys) press(k.key, k.keysym);
    press({0x80, false}, "F17");
    sys.EndKeyString();

    const auto pressed = [&] {
        std::string keysyms;
        for (const std::string& line : target.Lines()) {
            if (line.rfind("press ", 0) != 0) continue;
            const auto at = line.find(" keysym=");
            keysyms += (keysyms.empty() ? "" : " ") + line.substr(at + 8, line.find(' ', at + 8) - at - 8);
        }
        return keysyms;
    };
    EXPECT_EVENTUALLY(pressed() == expected, "every named key's keysym") << "got " << pressed();
    char down[32];
    XQueryKeymap(display_->get(), down);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(down[i], 0) << "a key is still down near keycode " << i * 8;
    EXPECT_EQ(Differences(before, Snapshot(display_->get(), sys.XTestDeviceId())), "") << "the keymap was not restored";
}

INSTANTIATE_TEST_SUITE_P(UsAndGerman, NamedKeys, ::testing::Values("us", "de"));

TEST_F(KeyboardTest, NumLockKeyTogglesTheLock) {
    X11System sys;
    const unsigned numLock = XkbKeysymToModifiers(display_->get(), XK_Num_Lock);
    ASSERT_NE(numLock, 0u);
    const auto locked = [&] {
        XkbStateRec state{};
        XkbGetState(display_->get(), XkbUseCoreKbd, &state);
        return (state.locked_mods & numLock) != 0;
    };
    const bool was = locked();
    for (const bool expected : {!was, was}) {
        sys.keybd_event(0x90, 0, host::kKeyEventExtended, 0);
        sys.keybd_event(0x90, 0, host::kKeyEventExtended | host::kKeyEventUp, 0);
        EXPECT_EVENTUALLY(locked() == expected, "NumLock to toggle");
    }
}

TEST_F(KeyboardTest, ScanCodesOfVirtualKeys) {
    X11System sys;
    struct Case {
        std::uint32_t vk;
        std::uint32_t scan;
    };
    for (const Case c : {Case{'A', 0x1E}, Case{'1', 0x02}, Case{0x0D, 0x1C}, Case{0x10, 0x2A}, Case{0x26, 0x48},
                         Case{0x2E, 0x53}, Case{0x70, 0x3B}, Case{0x90, 0x45}, Case{0xBA, 0x27}, Case{0x07, 0}})
        EXPECT_EQ(sys.MapVirtualKeyA(c.vk, 0), c.scan) << "vk 0x" << std::hex << c.vk;
}

TEST_F(KeyboardTest, ClockCountsMilliseconds) {
    X11System sys;
    const std::uint32_t start = sys.timeGetTime();
    EXPECT_EVENTUALLY(sys.timeGetTime() - start >= 20, "the clock to advance by 20 ms");
}

}  // namespace
}  // namespace vrisk::x11test
