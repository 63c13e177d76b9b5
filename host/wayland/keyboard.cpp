#include "host/wayland/keyboard.h"

#include <algorithm>
#include <cstdlib>

#include "host/errors.h"
#include "host/wayland/virtual_keyboard.h"
#include "host/wayland_client/keymap_text.h"
#include "host/wayland_client/seat.h"
#include "host/xkb/keysym_batch.h"
#include "host/xkb/vk_table.h"

namespace vrisk::host::wayland {
namespace {

// evdev keeps keycode 8 (its 0) for "no key": never bound.
constexpr xkb_keycode_t kReservedKeycode = 8;
// wlroots gives every keyboard, virtual ones too, this delay until it is
// configured otherwise; its clients repeat a key held that long.
constexpr std::uint32_t kUsualRepeatDelayMs = 600;

// The layout names the environment gives xkbcommon, for the user who asks.
std::string NamesFromEnvironment() {
    std::string names;
    for (const char* variable : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT",
                                 "XKB_DEFAULT_VARIANT", "XKB_DEFAULT_OPTIONS"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        names += names.empty() ? "" : " ";
        names += std::string(variable) + "=" + value;
    }
    return names;
}

}  // namespace

xkb_keymap* NewConsoleKeymap(xkb_context* context) {
    // Every name given: xkbcommon fills in only those left empty from the environment.
    const xkb_rule_names names{"evdev", "pc105", "us", "", "lv3:ralt_switch"};
    return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

Keyboard::Keyboard(wayland_client::Connection& wl, wayland_client::Seat& seat) : seat_(seat), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (context_ == nullptr) throw host::Error("cannot start xkbcommon");
    try {
        ReadUserKeymap(seat);
        tables_ = xkb::KeyTables::Build(user_.get(), 0, {});
        for (const xkb_keycode_t kc : tables_.FreeKeycodes())
            if (kc != kReservedKeycode) spare_.push_back(kc);
        keyboard_ = std::make_unique<VirtualKeyboard>(wl, seat, user_.get(), userText_);
    } catch (...) {
        user_.reset();
        xkb_context_unref(context_);
        throw;
    }
}

Keyboard::~Keyboard() {
    EndKeyString();
    try {
        if (consoleUp_) keyboard_->ReleaseAll();  // on the keymap they went down on
        LeaveConsoleKeymap();
    } catch (...) {
        // The compositor has gone or refused the keymap: nothing to put back then.
    }
    keyboard_.reset();
    uploaded_.reset();
    user_.reset();
    xkb_context_unref(context_);
}

void Keyboard::ReadUserKeymap(const wayland_client::Seat& seat) {
    if (const auto& text = seat.UserKeymap()) {
        user_.reset(xkb_keymap_new_from_string(context_, text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (user_) layoutSource_ = "the seat's keymap";
    }
    if (!user_) {
        // No keyboard on the seat (or none that has been used yet): the
        // layout the environment names, else xkbcommon's default, US.
        user_.reset(xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
        const std::string names = NamesFromEnvironment();
        layoutSource_ = names.empty() ? "no keymap from the seat, the default layout us"
                                      : "no keymap from the seat, " + names;
    }
    if (!user_) throw host::Error("cannot compile a keymap for the virtual keyboard (" + layoutSource_ + ")");
    char* text = xkb_keymap_get_as_string(user_.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) throw host::Error("cannot write the keymap for the virtual keyboard");
    userText_ = text;
    std::free(text);
}

std::uint8_t Keyboard::ScanCode(std::uint8_t vk) {
    const auto keycode = tables_.KeycodeOf(vk);
    return keycode ? xkb::ScanCodeOfKeycode(*keycode) : 0;
}

std::uint32_t Keyboard::RepeatDelayMs() { return seat_.RepeatDelayMs().value_or(kUsualRepeatDelayMs); }

bool Keyboard::TypesCharacter(char32_t character) {
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)) != XKB_KEY_NoSymbol;
}

void Keyboard::SendVirtualKey(std::uint8_t vk, bool up, bool extended) {
    LeaveConsoleKeymap();
    const std::pair<std::uint8_t, bool> key{vk, extended};
    if (up) {
        const auto it = vkDown_.find(key);
        if (it != vkDown_.end()) {
            const xkb_keycode_t keycode = it->second;
            vkDown_.erase(it);
            keyboard_->Key(keycode, false);
        } else if (const auto keycode = tables_.KeycodeOf(vk, extended)) {
            keyboard_->Release(*keycode);  // asked for all the same: a key another program left down
        }
        return;
    }
    if (vkDown_.count(key) == 0) {
        std::optional<xkb_keycode_t> keycode = tables_.KeycodeOf(vk, extended);
        if (!keycode)
            if (const auto keysym = xkb::KeysymOfVirtualKey(vk, extended)) keycode = KeycodeForKeysym(*keysym);
        if (!keycode) return;
        vkDown_.emplace(key, *keycode);  // a second press of a key down keeps the first's keycode
    }
    keyboard_->Key(vkDown_.at(key), true);
}

std::optional<xkb::Chord> Keyboard::ChordOf(char32_t character) const {
    const auto level = tables_.LevelKeyOf(character);
    if (!level) return std::nullopt;
    return xkb::ChordFor(user_.get(), level->keycode, character);
}

void Keyboard::SendCharacter(char32_t character, bool up) {
    LeaveConsoleKeymap();
    if (up) {
        const auto it = characterDown_.find(character);
        if (it == characterDown_.end()) return;
        const CharacterPress press = it->second;
        characterDown_.erase(it);
        keyboard_->Key(press.key, false);
        for (auto m = press.modifiers.rbegin(); m != press.modifiers.rend(); ++m) keyboard_->Key(*m, false);
        return;
    }
    if (characterDown_.count(character) != 0) {
        keyboard_->Key(characterDown_.at(character).key, true);
        return;
    }
    auto chord = chords_.find(character);
    if (chord == chords_.end())
        if (const auto found = ChordOf(character)) chord = chords_.emplace(character, *found).first;
    if (chord != chords_.end()) {
        // The level's modifier keys as a user holds them; one already down
        // (Shift the key string holds) stays down and is not let go here.
        CharacterPress press{chord->second.key, {}};
        for (const xkb_keycode_t m : chord->second.modifiers) {
            if (keyboard_->IsDown(m)) continue;
            keyboard_->Key(m, true);
            press.modifiers.push_back(m);
        }
        characterDown_.emplace(character, press);
        keyboard_->Key(press.key, true);
        return;
    }
    const xkb_keycode_t keycode = KeycodeForKeysym(xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)));
    characterDown_.emplace(character, CharacterPress{keycode, {}});
    keyboard_->Key(keycode, true);
}

void Keyboard::BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) {
    // Here, not in the first key's send: the pause after that key is timed
    // from before its send, so a wait there shortened the first interval.
    keyboard_->Settle();
    LeaveConsoleKeymap();
    order_.clear();
    chords_.clear();
    const auto announce = [&](xkb_keysym_t keysym) {
        if (keysym != XKB_KEY_NoSymbol && std::find(order_.begin(), order_.end(), keysym) == order_.end())
            order_.push_back(keysym);
    };
    for (const NamedKey& key : keys)
        if (!tables_.KeycodeOf(key.vk, key.extended))
            if (const auto keysym = xkb::KeysymOfVirtualKey(key.vk, key.extended)) announce(*keysym);
    for (const char32_t c : characters) {
        if (chords_.count(c) != 0) continue;
        if (const auto chord = ChordOf(c)) chords_.emplace(c, *chord);
        else announce(xkb_utf32_to_keysym(static_cast<std::uint32_t>(c)));
    }
    if (!order_.empty()) BindBatch(0);
}

void Keyboard::EndKeyString() noexcept {
    try {
        if (!bound_.empty()) Apply({});
    } catch (...) {
        // The compositor has gone or refused the keymap: nothing to put back then.
    }
    bound_.clear();
    order_.clear();
    chords_.clear();
}

std::string Keyboard::PhysicalKeysUnavailable() {
    if (!console_) {
        console_.reset(NewConsoleKeymap(context_));
        if (!console_)
            return "cannot compile a keymap of plain PC keys for its virtual keyboard (xkbcommon, evdev rules, "
                   "pc105, us with lv3:ralt_switch)";
        char* text = xkb_keymap_get_as_string(console_.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
        if (text == nullptr) {
            console_.reset();
            return "cannot write the keymap of plain PC keys for its virtual keyboard";
        }
        consoleText_ = text;
        std::free(text);
    }
    return "";
}

// The user's keymap would make what it likes of a code (a key bound for a
// character, AltGr as Alt), and the compositor reads its shortcuts from it:
// a guest's keys go on plain keys, and the modifiers follow them as a
// keyboard's of that keymap would.
void Keyboard::SendPhysicalKey(PhysicalKey key, bool up) {
    if (!consoleUp_) {
        if (!PhysicalKeysUnavailable().empty()) throw host::Error("no keymap for console mode");
        EndKeyString();
        keyboard_->Upload(console_.get(), consoleText_);
        consoleUp_ = true;
    }
    keyboard_->Key(static_cast<xkb_keycode_t>(key) + 8, !up);
}

void Keyboard::LeaveConsoleKeymap() {
    if (!consoleUp_) return;
    consoleUp_ = false;
    keyboard_->Upload(user_.get(), userText_);
    keyboard_->SettleKeymap();
}

xkb_keycode_t Keyboard::KeycodeForKeysym(xkb_keysym_t keysym) {
    for (const auto& [sym, kc] : bound_)
        if (sym == keysym) return kc;
    auto at = std::find(order_.begin(), order_.end(), keysym);
    if (at == order_.end()) {  // not announced: it goes last
        order_.push_back(keysym);
        at = order_.end() - 1;
    }
    BindBatch(static_cast<std::size_t>(at - order_.begin()));
    for (const auto& [sym, kc] : bound_)
        if (sym == keysym) return kc;
    throw host::Error("no free keycode to type a character with");
}

void Keyboard::BindBatch(std::size_t start) { Apply(xkb::NextBatch(order_, start, spare_, bound_)); }

// A key still down on a bound keycode would come up as another character.
void Keyboard::ReleaseBoundKeys() {
    for (auto it = characterDown_.begin(); it != characterDown_.end();) {
        const bool bound = std::any_of(bound_.begin(), bound_.end(),
                                       [&](const Binding& b) { return b.second == it->second.key; });
        if (!bound) {
            ++it;
            continue;
        }
        keyboard_->Key(it->second.key, false);
        it = characterDown_.erase(it);
    }
}

// One keymap for the whole batch: the user's, with the batch's keysyms on
// its free keycodes; or the user's own again when the batch is empty.
void Keyboard::Apply(const std::vector<Binding>& wanted) {
    ReleaseBoundKeys();
    if (wanted.empty()) {
        keyboard_->Upload(user_.get(), userText_);
        keyboard_->SettleKeymap();  // the user's layout back, even on a stop
        uploaded_.reset();
        bound_.clear();
        return;
    }
    std::vector<wayland_client::ExtraKeysym> extra;
    for (const auto& [sym, kc] : wanted) extra.push_back(wayland_client::ExtraKeysym{kc, sym});
    const std::string text = wayland_client::WithExtraKeysyms(user_.get(), userText_, extra);
    Keymap keymap(xkb_keymap_new_from_string(context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) throw host::Error("cannot compile the keymap with the characters to type");
    keyboard_->Upload(keymap.get(), text);
    uploaded_ = std::move(keymap);
    bound_ = wanted;
}

}  // namespace vrisk::host::wayland
