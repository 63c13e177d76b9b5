// Writes the keyboard layouts' tables as C++ source: for every layout of
// xkeyboard-config, which character each key of the main block types with
// nothing, Shift, AltGr (the right-hand Alt) or AltGr and Shift held, as
// libxkbcommon compiles the layout. Console mode types through these tables,
// the simulated desktop answers from them, and every edition, Windows'
// included, is built with the same output.
//
//   make_layout_tables OUTPUT.cpp [XKB_BASE]

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// The main block's keys that type characters, by evdev code: the digits' row,
// the three letters' rows, the key left of 1, backslash, space, the 102nd key
// (left of Z) and the Brazilian and Japanese extra keys (AB11, AE13).
constexpr unsigned kCharacterKeys[] = {
    2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,      // AE01..AE12
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,      // AD01..AD12
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,      // AC01..AC11, TLDE
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,          // BKSL, AB01..AB10
    57, 86, 89, 124,                                     // SPCE, LSGT, AB11, AE13
};
constexpr unsigned kEvdevOffset = 8;
constexpr xkb_keycode_t kLeftShift = 42 + kEvdevOffset;
constexpr xkb_keycode_t kRightAlt = 100 + kEvdevOffset;

// The chord bits of the output; the same in host/layouts/layout_tables.h.
constexpr unsigned kShift = 1, kAltGr = 2, kDeadThenSpace = 4;

// Dead keys whose character a press of Space after them gives alike on
// Windows and Linux guests; the others (acute, diaeresis...) give different
// characters there, so a character only they type counts as missing.
char32_t SpacingCharacterOfDeadKey(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_dead_circumflex: return U'^';
        case XKB_KEY_dead_grave: return U'`';
        case XKB_KEY_dead_tilde: return U'~';
        default: return 0;
    }
}

struct Layout {
    std::string name;
    std::string description;
};

std::vector<Layout> ReadLayoutList(const std::string& base) {
    std::ifstream list(base + "/rules/evdev.lst");
    if (!list) throw std::runtime_error("cannot read " + base + "/rules/evdev.lst");
    std::vector<Layout> layouts;
    std::string line;
    bool inLayouts = false;
    while (std::getline(list, line)) {
        if (!line.empty() && line[0] == '!') {
            inLayouts = line.rfind("! layout", 0) == 0;
            continue;
        }
        if (!inLayouts) continue;
        std::istringstream fields(line);
        Layout layout;
        if (!(fields >> layout.name)) continue;
        std::getline(fields >> std::ws, layout.description);
        layouts.push_back(layout);
    }
    std::sort(layouts.begin(), layouts.end(), [](const Layout& a, const Layout& b) { return a.name < b.name; });
    return layouts;
}

struct Key {
    unsigned evdev;
    unsigned chord;
};

// What the layout types, by character: the first chord (fewest modifiers
// first) and key (lowest code first) that types it, a dead key only where no
// other key does.
std::map<char32_t, Key> TableOf(xkb_keymap* keymap) {
    std::map<char32_t, Key> table;
    for (const unsigned chord : {0u, kShift, kAltGr, kShift | kAltGr}) {
        xkb_state* state = xkb_state_new(keymap);
        if ((chord & kShift) != 0) xkb_state_update_key(state, kLeftShift, XKB_KEY_DOWN);
        if ((chord & kAltGr) != 0) xkb_state_update_key(state, kRightAlt, XKB_KEY_DOWN);
        for (const unsigned evdev : kCharacterKeys) {
            const xkb_keycode_t keycode = evdev + kEvdevOffset;
            if (xkb_keymap_num_layouts_for_key(keymap, keycode) == 0) continue;
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, keycode);
            char32_t ch = xkb_keysym_to_utf32(sym);
            unsigned bits = chord;
            if (ch == 0) {
                ch = SpacingCharacterOfDeadKey(sym);
                bits |= kDeadThenSpace;
            }
            if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) continue;
            const auto it = table.find(ch);
            if (it == table.end())
                table.emplace(ch, Key{evdev, bits});
            else if ((it->second.chord & kDeadThenSpace) != 0 && (bits & kDeadThenSpace) == 0)
                it->second = Key{evdev, bits};
        }
        xkb_state_unref(state);
    }
    return table;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: make_layout_tables OUTPUT.cpp [XKB_BASE]\n";
        return 2;
    }
    const std::string output = argv[1];
    const std::string base = argc == 3 ? argv[2] : VRISK_XKB_BASE;
    try {
        xkb_context* context = xkb_context_new(
            static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        if (context == nullptr || !xkb_context_include_path_append(context, base.c_str()))
            throw std::runtime_error("cannot use the xkb data in " + base);
        std::ostringstream body, index;
        std::size_t made = 0;
        // A layout's own failure is said in one line of ours, not xkbcommon's.
        xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
        for (const Layout& layout : ReadLayoutList(base)) {
            if (layout.name == "custom") continue;  // a place for the user's own, empty here
            const xkb_rule_names names{"evdev", "pc105", layout.name.c_str(), "", ""};
            xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (keymap == nullptr) {
                std::cerr << "make_layout_tables: layout " << layout.name << " does not compile; left out\n";
                continue;
            }
            const std::map<char32_t, Key> table = TableOf(keymap);
            xkb_keymap_unref(keymap);
            std::string id = layout.name;
            std::replace_if(
                id.begin(), id.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
            body << "constexpr LayoutKey k_" << id << "[] = {";
            std::size_t column = 0;
            for (const auto& [ch, key] : table) {
                if (column++ % 6 == 0) body << "\n   ";
                char entry[64];
                std::snprintf(entry, sizeof entry, " {0x%04X, %u, %u},", static_cast<unsigned>(ch), key.evdev,
                              key.chord);
                body << entry;
            }
            body << "\n};\n";
            index << "    {" << Quoted(layout.name) << ", " << Quoted(layout.description) << ", k_" << id
                  << ", std::size(k_" << id << ")},\n";
            ++made;
        }
        xkb_context_unref(context);
        if (made == 0) throw std::runtime_error("no layout compiled from " + base);

        std::ofstream out(output);
        out << "// Made by make_layout_tables from xkeyboard-config " << VRISK_XKB_VERSION
            << " with libxkbcommon: do not edit.\n"
               "// Each layout's characters, sorted by character: {character, evdev code, chord}.\n\n"
               "#include <iterator>\n\n"
               "#include \"host/layouts/layout_tables.h\"\n\n"
               "namespace vrisk::layouts {\nnamespace {\n\n"
            << body.str() << "\n}  // namespace\n\n"
            << "const char* const kLayoutSource = \"xkeyboard-config " << VRISK_XKB_VERSION << "\";\n\n"
            << "const LayoutTable kLayoutTables[] = {\n" << index.str() << "};\n\n"
            << "const std::size_t kLayoutTableCount = std::size(kLayoutTables);\n\n"
            << "}  // namespace vrisk::layouts\n";
        out.close();
        if (!out) throw std::runtime_error("cannot write " + output);
    } catch (const std::exception& e) {
        std::cerr << "make_layout_tables: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
