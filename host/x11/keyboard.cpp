#include "host/x11/keyboard.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include "host/errors.h"
#include "host/posix/process_idle.h"
#include "host/posix/stoppable_sleep.h"
#include "host/x11/activation.h"
#include "host/x11/connection.h"
#include "host/x11/errors.h"
#include "host/x11/stall_watch.h"
#include "host/x11/window_list.h"
#include "host/x11/xtest_device.h"
#include "host/xkb/vk_table.h"

namespace vrisk::host::x11 {
namespace {

constexpr std::uint32_t kCatchUpLimitMs = 1000;
constexpr int kSettleWithoutPingMs = 50;
constexpr std::chrono::milliseconds kIdleFor{30};

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

}  // namespace

Keyboard::Keyboard(Connection& x)
    : x_(x),
      device_(XTestKeyboardId(x.display())),
      // A keymap read from the server needs no files and no environment.
      context_(xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                             XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
               xkb_context_unref),
      keeper_(key_keeper::Desktop::X11),
      unicode_(x, device_, keeper_, [this] { WaitForTargetToCatchUp(); }) {
    keeper_.SetDevice(static_cast<std::uint32_t>(device_));
    Display* const d = x.display();
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    int xtestEvent = 0, xtestError = 0, xtestMajor = 0, xtestMinor = 0;
    if (!XkbQueryExtension(d, &opcode, &xkbEventBase_, &error, &major, &minor))
        throw host::Error("the X server has no XKB extension");
    if (!XTestQueryExtension(d, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor))
        throw host::Error("the X server has no XTEST extension");
    if (!context_ || !xkb_x11_setup_xkb_extension(x.xcb(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                  XKB_X11_MIN_MINOR_XKB_VERSION,
                                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                                  nullptr, nullptr))
        throw host::Error("cannot use XKB through xkbcommon");
    // A new layout (setxkbmap) or a changed map on the device we type through;
    // the group in force on the master, whose state the clients read.
    const unsigned mapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(d, static_cast<unsigned>(device_), mapEvents, mapEvents);
    XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    x.AddListener([this](const XEvent& e) { OnEvent(e); });
    Rebuild();
}

Keyboard::~Keyboard() { EndKeyString(); }

void Keyboard::OnEvent(const XEvent& event) {
    if (event.type == MappingNotify || event.type == xkbEventBase_) stale_ = true;
}

const xkb::KeyTables& Keyboard::Tables(bool roundTrip) {
    x_.DrainEvents(roundTrip);
    if (stale_) Rebuild();
    return tables_;
}

void Keyboard::Rebuild() {
    stale_ = false;
    unicode_.ForgetLostBindings();
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_x11_keymap_new_from_device(context_.get(), x_.xcb(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) throw host::Error("cannot read the keymap of the XTEST keyboard");
    XkbStateRec state{};
    XkbGetState(x_.display(), XkbUseCoreKbd, &state);
    tables_ = xkb::KeyTables::Build(keymap.get(), state.group, unicode_.BoundKeycodes());
    // The key labelled A on a US keyboard is AC01 to xkb, and evdev's 30.
    const char* const aKey = xkb_keymap_key_get_name(keymap.get(), 30 + 8);
    evdevKeycodes_ = aKey != nullptr && std::string(aKey) == "AC01";

    // XTest's keys are repeated like a real keyboard's, by the master's controls.
    repeatDelayMs_ = 0;
    if (XkbDescPtr desc = XkbGetMap(x_.display(), 0, XkbUseCoreKbd)) {
        unsigned delay = 0, interval = 0;
        if (XkbGetControls(x_.display(), XkbRepeatKeysMask | XkbControlsEnabledMask, desc) == Success &&
            desc->ctrls != nullptr && (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0 &&
            XkbGetAutoRepeatRate(x_.display(), XkbUseCoreKbd, &delay, &interval))
            repeatDelayMs_ = delay;
        XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
    }
}

// A round trip after each event: the pause after it then separates events at
// the target, and an error shows at once. The round trip reads the focus,
// which the focus guard looks at before the next key.
// The keeper knows of a key before it goes down, and until it is up.
void Keyboard::SendKeycode(xkb_keycode_t keycode, bool down) {
    if (down) keeper_.Hold(keycode);
    ErrorScope errors(x_.display());
    // Known to the watch before it can be down: the last resort lets it go.
    if (down) x_.Watch().KeyDown(keycode);
    XTestFakeKeyEvent(x_.display(), keycode, down ? True : False, CurrentTime);
    if (!down) x_.Watch().KeyUp(keycode);
    x_.ReadFocusWithKey();
    if (errors.FailedSoFar()) throw host::Error("XTest refused a key event: " + Describe(x_.display(), errors.Last()));
    if (!down) keeper_.Release(keycode);
}

void Keyboard::Press(const Pressed& key) {
    SendKeycode(key.keycode, true);
    const auto same = [&](const Pressed& p) {
        return p.vk == key.vk && p.extended == key.extended && p.character == key.character;
    };
    if (std::find_if(pressed_.begin(), pressed_.end(), same) == pressed_.end()) pressed_.push_back(key);
}

bool Keyboard::ReleasePressed(std::uint8_t vk, bool extended, char32_t character) {
    const auto it = std::find_if(pressed_.begin(), pressed_.end(), [&](const Pressed& p) {
        return p.vk == vk && p.extended == extended && p.character == character;
    });
    if (it == pressed_.end()) return false;
    // Forgotten first: a release that fails is not retried on a keycode
    // that may mean something else by then.
    const Pressed key = *it;
    pressed_.erase(it);
    SendKeycode(key.keycode, false);
    if (key.bound) unicode_.Typed();
    return true;
}

void Keyboard::PressBound(Pressed key, xkb_keysym_t keysym) {
    // A keysym not bound now binds a new batch, which changes keycodes ours
    // may be down on: those come up first, where they went down.
    if (!unicode_.BoundKeycodeOfKeysym(keysym)) ReleaseBoundKeys();
    key.keycode = unicode_.KeycodeForKeysym(keysym, Tables(false).FreeKeycodes());
    key.bound = true;
    Press(key);
    unicode_.Typed();
}

void Keyboard::ReleaseBoundKeys() {
    std::vector<Pressed> held;
    for (const Pressed& p : pressed_)
        if (p.bound) held.push_back(p);
    for (const Pressed& p : held) ReleasePressed(p.vk, p.extended, p.character);
}

// The keycode a virtual key means changes with the layout (setxkbmap during
// a string): the release goes where the press went, or the key stays down.
void Keyboard::SendVirtualKey(std::uint8_t vk, bool up, bool extended) {
    StallWatch::Busy busy(x_.Watch());
    const xkb::KeyTables& tables = Tables(false);
    const auto keycode = tables.KeycodeOf(vk, extended);
    std::optional<xkb_keysym_t> keysym;
    if (!keycode) keysym = xkb::KeysymOfVirtualKey(vk, extended);
    if (up) {
        if (ReleasePressed(vk, extended, 0)) return;
        // Not pressed by us: a release asked for all the same goes to the
        // key the layout (or a binding) has for it.
        if (keycode) SendKeycode(*keycode, false);
        else if (keysym)
            if (const auto bound = unicode_.BoundKeycodeOfKeysym(*keysym)) SendKeycode(*bound, false);
        return;
    }
    if (keycode)
        Press(Pressed{vk, extended, 0, *keycode, false});
    else if (keysym)
        PressBound(Pressed{vk, extended, 0, 0, true}, *keysym);
}

void Keyboard::SendCharacter(char32_t character, bool up) {
    StallWatch::Busy busy(x_.Watch());
    // Only a press of ours is released, on the keycode it went down on.
    if (up) {
        ReleasePressed(0, false, character);
        return;
    }
    PressBound(Pressed{0, false, character, 0, true}, xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)));
}

void Keyboard::WaitForTargetToCatchUp() {
    // The ping goes behind our keys in the program's queue: its answer means
    // it has read them. Reading is not translating: a Wine program reads its
    // X events in one go, answering the ping with them, and turns the keys
    // into characters afterwards, from its message queue, looking each
    // keycode up again then. It reads X events again only once that queue
    // is empty: the answer to a second ping means the keys are translated.
    // (Into notepad at ow0, the bound characters late in a string were lost
    // otherwise, their bindings gone before their turn came.) A hung program
    // is waited for a second at most.
    // A program that takes no part in the ping (xterm) is waited for until
    // its process has gone back to waiting, a second at most: on a busy
    // machine it is still ready to run, our keys unread, long after a fixed
    // moment has passed (whole strings of bound characters were lost so).
    // Without a process here to look at, or no focus at all, a moment.
    const Window target = FocusedClient(x_);
    if (target != None && Ping(x_, target, kCatchUpLimitMs) != PingResult::NotTakingPart) {
        Ping(x_, target, kCatchUpLimitMs);
        return;
    }
    if (target != None)
        if (const auto pid = LocalProcessOf(x_, target))
            if (WaitUntilProcessIdle(pid, x_.serverProcess(), kIdleFor, std::chrono::milliseconds(kCatchUpLimitMs)))
                return;
    SleepUnlessStopped(std::chrono::milliseconds(kSettleWithoutPingMs));
}

void Keyboard::SendPhysicalKey(PhysicalKey key, bool up) {
    StallWatch::Busy busy(x_.Watch());
    // No binding, no keymap change: the keycode goes as it is, and a program
    // that reads keycodes (a virtual machine's console) applies its own layout.
    SendKeycode(static_cast<xkb_keycode_t>(key) + 8, !up);
}

std::string Keyboard::PhysicalKeysUnavailable() {
    StallWatch::Busy busy(x_.Watch());
    Tables(true);
    if (evdevKeycodes_) return "";
    return "has an X server that does not number its keycodes as evdev does, so a key's place gives no keycode";
}

KeyCode Keyboard::KeyScan(char32_t character) {
    StallWatch::Busy busy(x_.Watch());
    return Tables(true).KeyScan(character);
}

bool Keyboard::TypesCharacter(char32_t character) {
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)) != XKB_KEY_NoSymbol;
}

std::uint32_t Keyboard::RepeatDelayMs() {
    StallWatch::Busy busy(x_.Watch());
    Tables(false);
    return repeatDelayMs_;
}

std::uint8_t Keyboard::ScanCode(std::uint8_t vk) {
    StallWatch::Busy busy(x_.Watch());
    const auto keycode = Tables(true).KeycodeOf(vk);
    return keycode ? xkb::ScanCodeOfKeycode(*keycode) : 0;
}

void Keyboard::BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) {
    StallWatch::Busy busy(x_.Watch());
    const xkb::KeyTables& tables = Tables(true);
    std::vector<xkb_keysym_t> keysyms;
    for (const NamedKey& key : keys)
        if (!tables.KeycodeOf(key.vk, key.extended))
            if (const auto keysym = xkb::KeysymOfVirtualKey(key.vk, key.extended)) keysyms.push_back(*keysym);
    for (const char32_t character : characters) keysyms.push_back(xkb_utf32_to_keysym(character));
    if (keysyms.empty()) return;
    // Wine: a program that has had no key event yet misses the first change of
    // the keymap, and with it every character bound for this string. A press
    // of a key that means nothing prepares it: a free keycode this string does
    // not bind (the program reads the key after the change), and not keycode 8,
    // which some clients take for the end of their map. The key also switches
    // the server to the XTEST keyboard's map; the program must have taken that
    // in before the map changes again, or it can keep the older one.
    const std::vector<xkb_keycode_t>& free = tables.FreeKeycodes();
    for (std::size_t i = free.size(); i > keysyms.size(); --i) {
        if (free[i - 1] == 8) continue;
        SendKeycode(free[i - 1], true);
        SendKeycode(free[i - 1], false);
        WaitForTargetToCatchUp();
        break;
    }
    unicode_.Prepare(keysyms, free);
}

void Keyboard::EndKeyString() noexcept {
    StallWatch::Busy busy(x_.Watch());
    // A bound keycode is given back only once its key is up.
    try {
        ReleaseBoundKeys();
    } catch (...) {
        // The server refused the release: Restore releases what is still down.
    }
    unicode_.Restore();
}

}  // namespace vrisk::host::x11
