// Which keysyms the next binding puts on which spare keycodes.

#include "host/xkb/keysym_batch.h"

#include <gtest/gtest.h>

namespace vrisk::host::xkb {
namespace {

constexpr xkb_keysym_t kA = 0x1000041;  // keysyms of characters, any will do
constexpr xkb_keysym_t kB = 0x1000042;
constexpr xkb_keysym_t kC = 0x1000043;

// With start 2 over {kA, kB, kC} and spare keycodes {200, 201}, the batch takes kC and then wraps
// to kA, so kC gets 200 and kA gets 201.
TEST(KeysymBatch, TakesAsManyAsThereAreSpareKeycodesInOrderOfFirstUse) {
    struct Case {
        const char* what;
        std::vector<xkb_keysym_t> order;
        std::size_t start;
        std::vector<xkb_keycode_t> spare;
        std::vector<KeysymBinding> bound;
        std::vector<KeysymBinding> want;
    };
    // In the fourth case kB, already on 201, stays there, and kC takes 200, which kA gave up by
    // falling outside the batch.
    const Case cases[] = {
        {"all fit", {kA, kB}, 0, {200, 201, 202}, {}, {{kA, 200}, {kB, 201}}},
        {"the first ones, as many as fit", {kA, kB, kC}, 0, {200, 201}, {}, {{kA, 200}, {kB, 201}}},
        {"from the start, round to the beginning", {kA, kB, kC}, 2, {200, 201}, {}, {{kC, 200}, {kA, 201}}},
        {"one bound keeps its keycode", {kA, kB, kC}, 1, {200, 201}, {{kA, 200}, {kB, 201}},
         {{kB, 201}, {kC, 200}}},
        {"no spare keycode, no binding", {kA}, 0, {}, {}, {}},
    };
    // Vectors compare element by element, so both the bindings and their order must match.
    for (const Case& c : cases) EXPECT_EQ(NextBatch(c.order, c.start, c.spare, c.bound), c.want) << c.what;
}

}  // namespace
}  // namespace vrisk::host::xkb
