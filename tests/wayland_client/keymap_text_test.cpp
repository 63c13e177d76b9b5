// The keymap the virtual keyboard uploads, read back by xkbcommon as a
// compositor and its clients read it: the user's layout whole, each extra
// keysym alone on its keycode.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include "host/errors.h"
#include "host/wayland_client/keymap_text.h"
#include "host/xkb/key_tables.h"

namespace vrisk::host::wayland_client {
namespace {

using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

// One context for the whole test binary, created on first call and never released; every keymap in
// these tests is compiled and parsed against it.
xkb_context* Context() {
    static xkb_context* const context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    return context;
}

// Compiles a layout with the evdev rules and pc105 model; a comma list such as "us,de" gives one
// layout group per entry. A failed compilation gives an empty pointer.
Keymap Compile(const char* layout) {
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    return Keymap(xkb_keymap_new_from_names(Context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
}

// Reads keymap text the way a compositor does; an empty pointer means xkbcommon rejected the text.
Keymap Parse(const std::string& text) {
    return Keymap(xkb_keymap_new_from_string(Context(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS),
                  xkb_keymap_unref);
}

std::string TextOf(xkb_keymap* keymap) {
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string copy = text;
    free(text);
    return copy;
}

// A count of zero or less (no such key or an empty level) yields an empty vector, so syms is never
// read.
std::vector<xkb_keysym_t> SymsAt(xkb_keymap* keymap, xkb_keycode_t kc, xkb_layout_index_t layout,
                                 xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, layout, level, &syms);
    return std::vector<xkb_keysym_t>(syms, syms + (n > 0 ? n : 0));
}

class ExtraKeysyms : public ::testing::TestWithParam<const char*> {};

// Every free keycode gets a character no layout has on a key: each comes
// back from its keycode alone, and every key of the layout is as it was.
TEST_P(ExtraKeysyms, ComeBackOnTheirKeycodesAndTheLayoutStaysWhole) {
    Keymap base = Compile(GetParam());
    ASSERT_TRUE(base);
    const std::string text = TextOf(base.get());
    const xkb::KeyTables tables = xkb::KeyTables::Build(base.get(), 0, {});
    const std::u32string characters = U"Ω日本😀éĉŝ€ŋħĸłþðđŧ→↓←æø";
    std::vector<ExtraKeysym> extra;
    for (const xkb_keycode_t kc : tables.FreeKeycodes()) {
        // Characters are handed out in turn and wrap round: the string holds 21, so the 22nd free
        // keycode gets Ω again.
        const char32_t c = characters[extra.size() % characters.size()];
        extra.push_back(ExtraKeysym{kc, xkb_utf32_to_keysym(static_cast<std::uint32_t>(c))});
    }
    ASSERT_GE(extra.size(), 10u) << "the keymap should have free keycodes";
    // Some of them have no name in the keymap (8, and 93 on evdev).
    bool unnamed = false;
    // Stops looking at the first keycode without a name; the composed keymap has to cope with such
    // keycodes as well.
    for (const ExtraKeysym& e : extra) unnamed = unnamed || xkb_keymap_key_get_name(base.get(), e.keycode) == nullptr;
    EXPECT_TRUE(unnamed);

    Keymap composed = Parse(WithExtraKeysyms(base.get(), text, extra));
    ASSERT_TRUE(composed) << "xkbcommon does not read the composed keymap";

    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(composed.get()), xkb_state_unref);
    for (const ExtraKeysym& e : extra) {
        // Each extra keycode must carry exactly its one keysym at level 0 of the first group and
        // have a single level. A fresh state with no modifiers must also resolve it to that
        // keysym.
        EXPECT_EQ(SymsAt(composed.get(), e.keycode, 0, 0), std::vector<xkb_keysym_t>{e.keysym}) << "keycode " << e.keycode;
        EXPECT_EQ(xkb_keymap_num_levels_for_key(composed.get(), e.keycode, 0), 1u) << "keycode " << e.keycode;
        EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), e.keycode), e.keysym) << "keycode " << e.keycode;
    }
    const auto isExtra = [&](xkb_keycode_t kc) {
        for (const ExtraKeysym& e : extra)
            if (e.keycode == kc) return true;
        return false;
    };
    // Adding keys must not add layout groups or modifiers, so both counts have to match the base.
    ASSERT_EQ(xkb_keymap_num_layouts(composed.get()), xkb_keymap_num_layouts(base.get()));
    ASSERT_EQ(xkb_keymap_num_mods(composed.get()), xkb_keymap_num_mods(base.get()));
    // All other keycodes keep their groups, level counts and keysyms. The count checks are
    // ASSERTs, so a mismatch stops the test before it indexes levels that may not exist.
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(base.get()); kc <= xkb_keymap_max_keycode(base.get()); ++kc) {
        if (isExtra(kc)) continue;
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(base.get(), kc);
        ASSERT_EQ(xkb_keymap_num_layouts_for_key(composed.get(), kc), layouts) << "keycode " << kc;
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(base.get(), kc, layout);
            ASSERT_EQ(xkb_keymap_num_levels_for_key(composed.get(), kc, layout), levels) << "keycode " << kc;
            for (xkb_level_index_t level = 0; level < levels; ++level)
                EXPECT_EQ(SymsAt(composed.get(), kc, layout, level), SymsAt(base.get(), kc, layout, level))
                    << "keycode " << kc << " layout " << layout << " level " << level;
        }
    }
    // The keys GTK needs at their places: Return and BackSpace.
    EXPECT_EQ(SymsAt(composed.get(), xkb_keymap_key_by_name(composed.get(), "RTRN"), 0, 0),
              std::vector<xkb_keysym_t>{XKB_KEY_Return});
    // A missing key name gives XKB_KEYCODE_INVALID, which SymsAt turns into an empty vector, so
    // the check fails instead of crashing.
    EXPECT_EQ(SymsAt(composed.get(), xkb_keymap_key_by_name(composed.get(), "BKSP"), 0, 0),
              std::vector<xkb_keysym_t>{XKB_KEY_BackSpace});
}

// Covers single and multi-group layouts; "ru,us" puts a non-Latin group first.
INSTANTIATE_TEST_SUITE_P(Layouts, ExtraKeysyms, ::testing::Values("us", "de", "fr", "us,de", "ru,us"),
                         [](const auto& p) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so "us,de" becomes us_de.
                             std::string name = p.param;
                             for (char& c : name) c = c == ',' ? '_' : c;
                             return name;
                         });

// An empty batch is the user's keymap as it was.
TEST(ExtraKeysyms, NoneGiveTheTextBack) {
    Keymap base = Compile("us");
    const std::string text = TextOf(base.get());
    // An exact string comparison, so even a whitespace change in the returned text fails.
    EXPECT_EQ(WithExtraKeysyms(base.get(), text, {}), text);
}

TEST(ExtraKeysyms, TextOfAnotherShapeIsRefused) {
    Keymap base = Compile("us");
    // Text that is not the base keymap's own serialization, here an empty keymap block, must raise
    // host::Error instead of giving back a keymap.
    EXPECT_THROW(WithExtraKeysyms(base.get(), "xkb_keymap { };", {ExtraKeysym{93, XKB_KEY_Greek_OMEGA}}),
                 host::Error);
}

}  // namespace
}  // namespace vrisk::host::wayland_client
