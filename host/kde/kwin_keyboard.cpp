#include "host/kde/kwin_keyboard.h"

#include "host/errors.h"
#include "host/kde/fake_input.h"
#include "host/wayland_client/seat.h"
#include "host/xkb/vk_table.h"

namespace vrisk::host::kde {
namespace {

// KWin's own default, until the seat says otherwise.
constexpr std::uint32_t kUsualRepeatDelayMs = 600;

}  // namespace

KWinKeyboard::KWinKeyboard(const wayland_client::Seat& seat, FakeInput& input, xkb_layout_index_t group)
    : seat_(seat), input_(input), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (context_ == nullptr) throw host::Error("cannot start xkbcommon");
    try {
        const auto& text = seat.UserKeymap();
        if (!text) throw host::Error("KWin sent no keymap: vrisk cannot tell which keys its layout has");
        keymap_.reset(xkb_keymap_new_from_string(context_, text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap_) throw host::Error("cannot read the keymap KWin sent");
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap_.get());
        group_ = layouts == 0 || group < layouts ? group : 0;
        for (xkb_layout_index_t l = 0; l < layouts; ++l) {
            const char* name = xkb_keymap_layout_get_name(keymap_.get(), l);
            layoutNames_ += layoutNames_.empty() ? "" : ", ";
            layoutNames_ += name != nullptr ? name : "?";
            if (l == group_ && layouts > 1) layoutNames_ += " (in use)";
        }
        tables_ = xkb::KeyTables::Build(keymap_.get(), group_, {});
    } catch (...) {
        keymap_.reset();
        xkb_context_unref(context_);
        throw;
    }
}

KWinKeyboard::~KWinKeyboard() {
    keymap_.reset();
    xkb_context_unref(context_);
}

std::uint8_t KWinKeyboard::ScanCode(std::uint8_t vk) {
    const auto keycode = tables_.KeycodeOf(vk);
    return keycode ? xkb::ScanCodeOfKeycode(*keycode) : 0;
}

void KWinKeyboard::SendVirtualKey(std::uint8_t vk, bool up, bool extended) {
    const std::pair<std::uint8_t, bool> key{vk, extended};
    if (up) {
        const auto it = vkDown_.find(key);
        if (it != vkDown_.end()) {
            const xkb_keycode_t keycode = it->second;
            vkDown_.erase(it);
            input_.Key(keycode, false);
        } else if (const auto keycode = tables_.KeycodeOf(vk, extended)) {
            input_.Release(*keycode);  // asked for all the same: a key another program left down
        }
        return;
    }
    if (vkDown_.count(key) == 0) {
        const std::optional<xkb_keycode_t> keycode = tables_.KeycodeOf(vk, extended);
        if (!keycode) return;  // the layout has no key for it: KWin would read another
        vkDown_.emplace(key, *keycode);  // a second press of a key down keeps the first's keycode
    }
    input_.Key(vkDown_.at(key), true);
}

void KWinKeyboard::SendPhysicalKey(PhysicalKey key, bool up) {
    input_.Key(static_cast<std::uint32_t>(key) + 8, !up);
}

std::optional<xkb::Chord> KWinKeyboard::ChordOf(char32_t character) {
    if (const auto known = chords_.find(character); known != chords_.end()) return known->second;
    std::optional<xkb::Chord> chord;
    if (const auto level = tables_.LevelKeyOf(character))
        chord = xkb::ChordFor(keymap_.get(), level->keycode, character, group_);
    chords_.emplace(character, chord);
    return chord;
}

bool KWinKeyboard::TypesCharacter(char32_t character) { return ChordOf(character).has_value(); }

std::uint32_t KWinKeyboard::RepeatDelayMs() { return seat_.RepeatDelayMs().value_or(kUsualRepeatDelayMs); }

void KWinKeyboard::SendCharacter(char32_t character, bool up) {
    if (up) {
        const auto it = characterDown_.find(character);
        if (it == characterDown_.end()) return;
        const CharacterPress press = it->second;
        characterDown_.erase(it);
        input_.Key(press.key, false);
        for (auto m = press.modifiers.rbegin(); m != press.modifiers.rend(); ++m) input_.Key(*m, false);
        return;
    }
    if (const auto down = characterDown_.find(character); down != characterDown_.end()) {
        input_.Key(down->second.key, true);
        return;
    }
    const auto chord = ChordOf(character);
    if (!chord) return;
    // The level's keys as a user holds them; one already down (a Shift the
    // key string holds) stays down and is not let go here.
    CharacterPress press{chord->key, {}};
    for (const xkb_keycode_t m : chord->modifiers) {
        if (input_.IsDown(m)) continue;
        input_.Key(m, true);
        press.modifiers.push_back(m);
    }
    characterDown_.emplace(character, press);
    input_.Key(press.key, true);
}

}  // namespace vrisk::host::kde
