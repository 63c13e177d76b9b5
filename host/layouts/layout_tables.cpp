#include "host/layouts/layout_tables.h"

#include <algorithm>

namespace vrisk::layouts {

const LayoutTable* FindLayout(std::string_view name) {
    const LayoutTable* end = kLayoutTables + kLayoutTableCount;
    const LayoutTable* it = std::lower_bound(kLayoutTables, end, name, [](const LayoutTable& t, std::string_view n) {
        return std::string_view(t.name) < n;
    });
    return it != end && std::string_view(it->name) == name ? it : nullptr;
}

std::optional<LayoutKey> KeyOfCharacter(const LayoutTable& layout, char32_t character) {
    const LayoutKey* end = layout.keys + layout.count;
    const LayoutKey* it = std::lower_bound(layout.keys, end, character,
                                           [](const LayoutKey& k, char32_t c) { return k.character < c; });
    if (it == end || it->character != character) return std::nullopt;
    return *it;
}

}  // namespace vrisk::layouts
