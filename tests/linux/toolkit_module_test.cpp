// The loader of the window toolkit module: it uses a module only when the
// module carries the mark of this program's build, and says what it found
// otherwise. Stub modules stand for a stale one of another build, an older
// vrisk's without a mark, and a library that is no toolkit at all.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/linux/toolkit_module.h"
#include "host/toolkit_abi.h"

namespace vrisk::host::linux_desktop {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ToolkitModule, UsesOnlyAModuleWithItsOwnBuildsMark) {
    const struct {
        const char* what;
        std::string place;
        std::vector<std::string> said;  // in the error; none when it loads
    } cases[] = {
        {"this build's mark", STUB_OURS, {}},
        {"another build's mark", STUB_OTHER,
         {STUB_OTHER, "another build of vrisk", "0.0.1/other/0123456789abcdef", kToolkitAbi, "install the one"}},
        {"a longer mark that starts as ours", STUB_LONGER, {"another build of vrisk", "...", kToolkitAbi}},
        {"no mark (an older vrisk's)", STUB_UNMARKED, {STUB_UNMARKED, "an older vrisk", kToolkitAbi, "install the one"}},
        {"no mark and no entry point", STUB_NOTHING, {STUB_NOTHING, "is not vrisk's window toolkit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::unique_ptr<ToolkitModule> module = ToolkitModule::LoadFirst({c.place}, error);
        if (c.said.empty()) {
            ASSERT_NE(module, nullptr) << error;
            // Its entry point is the one called.
            std::string made;
            EXPECT_EQ(module->Make(ToolkitRequest{}, made), nullptr);
            EXPECT_EQ(made, "the stub toolkit makes no window");
            continue;
        }
        EXPECT_EQ(module, nullptr);
        for (const std::string& part : c.said) EXPECT_TRUE(Contains(error, part)) << "no " << part << " in: " << error;
    }
}

TEST(ToolkitModule, TakesTheFirstPlaceThatHasOneAndNamesThemAllWhenNoneHas) {
    std::string error;
    EXPECT_EQ(ToolkitModule::LoadFirst({"/nonexistent/a.so", "/nonexistent/b.so"}, error), nullptr);
    EXPECT_EQ(error, "the window toolkit is not installed (looked for /nonexistent/a.so, /nonexistent/b.so)");
    // A stale module found first is refused, not passed over for the next.
    error.clear();
    EXPECT_EQ(ToolkitModule::LoadFirst({"/nonexistent/a.so", STUB_OTHER, STUB_OURS}, error), nullptr);
    EXPECT_TRUE(Contains(error, "another build of vrisk")) << error;
    error.clear();
    EXPECT_NE(ToolkitModule::LoadFirst({"/nonexistent/a.so", STUB_OURS}, error), nullptr) << error;
}

TEST(ToolkitModule, TheBuildsOwnModuleCarriesItsMark) {
    std::string error;
    EXPECT_NE(ToolkitModule::LoadFirst({GTK_MODULE}, error), nullptr) << error;
}

}  // namespace
}  // namespace vrisk::host::linux_desktop
