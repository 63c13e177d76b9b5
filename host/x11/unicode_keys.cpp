#include "host/x11/unicode_keys.h"

#include <algorithm>
#include <chrono>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "host/errors.h"
#include "host/posix/stoppable_sleep.h"
#include "host/system.h"
#include "host/x11/connection.h"
#include "host/x11/errors.h"
#include "host/xkb/keysym_batch.h"

namespace vrisk::host::x11 {
namespace {

constexpr std::chrono::milliseconds kVisibleWithin{1000};
constexpr std::chrono::milliseconds kPollStep{2};
// Some programs turn a key into its character only when their own message
// loop gets to it, after they have read the X event (and answered our ping):
// Wine's TranslateMessage looks the keycode up again then. A binding stays at
// least this long after the last key typed on it.
constexpr std::chrono::milliseconds kHoldAfterLastKey{100};

struct KeyboardDesc {
    XkbDescPtr desc;
    explicit KeyboardDesc(XkbDescPtr d) : desc(d) {}
    KeyboardDesc(const KeyboardDesc&) = delete;
    KeyboardDesc& operator=(const KeyboardDesc&) = delete;
    ~KeyboardDesc() {
        if (desc != nullptr) XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
    }
};

// The keysym a keycode holds on group 1, level 1; NoSymbol for an empty key.
KeySym SymOf(XkbDescPtr desc, unsigned kc) {
    if (kc < desc->min_key_code || kc > desc->max_key_code || XkbKeyNumSyms(desc, kc) == 0) return NoSymbol;
    return XkbKeySymEntry(desc, kc, 0, 0);
}

}  // namespace

UnicodeKeys::UnicodeKeys(Connection& x, int deviceId, key_keeper::Keeper& keeper, std::function<void()> settle)
    : x_(x), device_(deviceId), keeper_(keeper), settle_(std::move(settle)) {}

void UnicodeKeys::ForgetBindings(const std::vector<Binding>& gone) {
    for (const auto& [sym, kc] : gone) keeper_.Unbind({kc, static_cast<std::uint32_t>(sym)});
}

void UnicodeKeys::Typed() {
    typedSinceChange_ = true;
    lastTyped_ = std::chrono::steady_clock::now();
}

void UnicodeKeys::Prepare(const std::vector<xkb_keysym_t>& keysyms, const std::vector<xkb_keycode_t>& freeKeycodes) {
    order_.clear();
    for (const xkb_keysym_t sym : keysyms)
        if (std::find(order_.begin(), order_.end(), sym) == order_.end()) order_.push_back(sym);
    if (!order_.empty()) BindBatch(0, freeKeycodes);
}

std::optional<xkb_keycode_t> UnicodeKeys::BoundKeycodeOfKeysym(xkb_keysym_t keysym) const {
    for (const auto& [sym, kc] : bound_)
        if (sym == keysym) return kc;
    return std::nullopt;
}

xkb_keycode_t UnicodeKeys::KeycodeForKeysym(xkb_keysym_t keysym, const std::vector<xkb_keycode_t>& freeKeycodes) {
    if (const auto kc = BoundKeycodeOfKeysym(keysym)) return *kc;
    auto at = static_cast<std::size_t>(std::find(order_.begin(), order_.end(), keysym) - order_.begin());
    if (at == order_.size()) order_.push_back(keysym);  // not announced: it goes last
    BindBatch(at, freeKeycodes);
    if (const auto kc = BoundKeycodeOfKeysym(keysym)) return *kc;
    throw host::Error("no free keycode to bind a key to");
}


void UnicodeKeys::BindBatch(std::size_t start, const std::vector<xkb_keycode_t>& freeKeycodes) {
    Apply(xkb::NextBatch(order_, start, freeKeycodes, bound_));
}

// One change of the map for the whole batch, then wait until the server shows it.
void UnicodeKeys::Apply(const std::vector<Binding>& wanted) {
    Display* const d = x_.display();
    ReleaseHeldKeys();
    // After a stop nothing more is typed: the last keys' characters matter
    // less than ending now.
    if (typedSinceChange_ && !bound_.empty() && !StopWanted()) {
        settle_();
        SleepUntilUnlessStopped(lastTyped_ + kHoldAfterLastKey);
    }
    typedSinceChange_ = false;
    KeyboardDesc map(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, static_cast<unsigned>(device_)));
    if (map.desc == nullptr) throw host::Error("cannot read the keymap of the XTEST keyboard");

    // keycode -> keysym it must hold afterwards (NoSymbol: empty again).
    std::vector<std::pair<unsigned, KeySym>> target;
    for (const auto& [c, kc] : bound_) {
        const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const Binding& b) { return b.second == kc; });
        if (!kept) target.emplace_back(kc, NoSymbol);
    }
    for (const auto& [sym, kc] : wanted) target.emplace_back(kc, sym);

    XkbMapChangesRec changes{};
    unsigned lowest = 255, highest = 0;
    for (const auto& [kc, sym] : target) {
        if (SymOf(map.desc, kc) == sym) continue;
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
        if (sym == NoSymbol) {
            // No groups left; Xlib still wants a group in the mask, or it does nothing.
            XkbChangeTypesOfKey(map.desc, static_cast<int>(kc), 0, XkbGroup1Mask, types, &changes);
            XkbResizeKeySyms(map.desc, static_cast<int>(kc), 0);
        } else {
            XkbChangeTypesOfKey(map.desc, static_cast<int>(kc), 1, XkbGroup1Mask, types, &changes);
            XkbResizeKeySyms(map.desc, static_cast<int>(kc), 1)[0] = sym;
        }
        lowest = std::min(lowest, kc);
        highest = std::max(highest, kc);
    }
    std::vector<Binding> gone;
    for (const Binding& b : bound_)
        if (std::find(wanted.begin(), wanted.end(), b) == wanted.end()) gone.push_back(b);
    // The keeper knows of every binding before the server has it, and
    // forgets one only once the server has undone it.
    for (const auto& [sym, kc] : wanted) keeper_.Bind({kc, static_cast<std::uint32_t>(sym)});
    bound_ = wanted;
    if (lowest > highest) {  // all in place already
        ForgetBindings(gone);
        return;
    }
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<unsigned char>(lowest);
    changes.num_key_syms = static_cast<unsigned char>(highest - lowest + 1);
    ErrorScope errors(d);
    XkbChangeMap(d, map.desc, &changes);
    if (errors.Failed()) throw host::Error("cannot bind Unicode characters to keys: " + Describe(d, errors.Last()));
    ForgetBindings(gone);

    const auto deadline = std::chrono::steady_clock::now() + kVisibleWithin;
    for (;;) {
        KeyboardDesc now(XkbGetMap(d, XkbKeySymsMask, static_cast<unsigned>(device_)));
        const bool visible = now.desc != nullptr && std::all_of(target.begin(), target.end(), [&](const auto& t) {
            return SymOf(now.desc, t.first) == t.second;
        });
        if (visible) return;
        if (std::chrono::steady_clock::now() >= deadline)
            throw host::Error("the keymap did not show the keys bound for Unicode characters");
        // Stopped: no key will be typed on the binding, and a restore has
        // been sent whether it shows yet or not.
        if (!SleepUnlessStopped(kPollStep)) return;
    }
}

// A key still down when its meaning changes would be released as another one.
void UnicodeKeys::ReleaseHeldKeys() {
    char keys[32] = {};
    XQueryKeymap(x_.display(), keys);
    std::vector<xkb_keycode_t> released;
    for (const auto& [c, kc] : bound_)
        if ((keys[kc / 8] >> (kc % 8)) & 1) {
            XTestFakeKeyEvent(x_.display(), kc, False, CurrentTime);
            x_.Watch().KeyUp(kc);
            released.push_back(kc);
        }
    if (released.empty()) return;
    XSync(x_.display(), False);
    for (const xkb_keycode_t kc : released) keeper_.Release(kc);
}

void UnicodeKeys::Restore() noexcept {
    try {
        Apply({});
    } catch (...) {
        // The map could not be read or changed (the server going away): there
        // is nothing left to restore then.
    }
    bound_.clear();
    order_.clear();
}

std::vector<xkb_keycode_t> UnicodeKeys::BoundKeycodes() const {
    std::vector<xkb_keycode_t> keycodes;
    for (const auto& [c, kc] : bound_) keycodes.push_back(kc);
    return keycodes;
}

void UnicodeKeys::ForgetLostBindings() {
    if (bound_.empty()) return;
    KeyboardDesc map(XkbGetMap(x_.display(), XkbKeySymsMask, static_cast<unsigned>(device_)));
    if (map.desc == nullptr) return;
    std::vector<Binding> lost;
    for (const Binding& b : bound_)
        if (SymOf(map.desc, b.second) != b.first) lost.push_back(b);
    std::erase_if(bound_, [&](const Binding& b) { return SymOf(map.desc, b.second) != b.first; });
    ForgetBindings(lost);
}

}  // namespace vrisk::host::x11
