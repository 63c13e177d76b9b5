#include "host/xkb/keysym_batch.h"

#include <algorithm>

namespace vrisk::host::xkb {

std::vector<KeysymBinding> NextBatch(const std::vector<xkb_keysym_t>& order, std::size_t start,
                                     const std::vector<xkb_keycode_t>& spare,
                                     const std::vector<KeysymBinding>& bound) {
    std::vector<KeysymBinding> wanted;
    for (std::size_t i = 0; i < order.size() && wanted.size() < spare.size(); ++i)
        wanted.emplace_back(order[(start + i) % order.size()], 0);
    std::vector<xkb_keycode_t> unused = spare;
    for (auto& [sym, kc] : wanted)
        for (const auto& [boundSym, boundKc] : bound)
            if (boundSym == sym && std::find(unused.begin(), unused.end(), boundKc) != unused.end()) {
                kc = boundKc;
                std::erase(unused, boundKc);
            }
    for (auto& [sym, kc] : wanted)
        if (kc == 0) {
            kc = unused.front();
            unused.erase(unused.begin());
        }
    return wanted;
}

}  // namespace vrisk::host::xkb
