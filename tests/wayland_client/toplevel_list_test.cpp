// The toplevel list's bookkeeping, as the foreign-toplevel events drive it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/wayland_client/toplevel_list.h"

namespace vrisk::host::wayland_client {
namespace {

constexpr std::uint32_t kActivated = static_cast<std::uint32_t>(ToplevelState::Activated);
constexpr std::uint32_t kMinimized = static_cast<std::uint32_t>(ToplevelState::Minimized);
constexpr std::uint32_t kMaximized = static_cast<std::uint32_t>(ToplevelState::Maximized);

// A toplevel announced with its title and states, complete.
WindowId Add(ToplevelList& list, const std::string& title, std::vector<std::uint32_t> states = {}) {
    // Add runs the whole announcement of one toplevel: Announce gives the id, the properties are
    // set, and only Done makes them count. The app id is the same for all, so the tests tell
    // toplevels apart by title.
    const WindowId id = list.Announce();
    list.SetTitle(id, title);
    list.SetAppId(id, "app");
    list.SetStates(id, states);
    list.Done(id);
    return id;
}

// Activate moves the activation the way a compositor reports it: the old toplevel's states are
// cleared and completed first, then the new one is sent Activated. A from of 0 means nothing was
// activated before.
void Activate(ToplevelList& list, WindowId from, WindowId to) {
    if (from != 0) {
        list.SetStates(from, {});
        list.Done(from);
    }
    list.SetStates(to, {kActivated});
    list.Done(to);
}

TEST(ToplevelList, PropertiesTakeEffectAtDone) {
    ToplevelList list;
    const WindowId id = list.Announce();
    list.SetTitle(id, "first");
    // The id exists from Announce, but Find and InOrder know nothing of it until its first Done.
    EXPECT_EQ(list.Find(id), nullptr) << "listed before its properties are complete";
    EXPECT_TRUE(list.InOrder().empty());
    list.Done(id);
    ASSERT_NE(list.Find(id), nullptr);
    EXPECT_EQ(list.Find(id)->title, "first");

    // A second batch behaves like the first: title and states stay pending, and the old values are
    // read until Done.
    list.SetTitle(id, "second");
    list.SetStates(id, {kMinimized, kMaximized});
    EXPECT_EQ(list.Find(id)->title, "first");
    EXPECT_FALSE(list.Find(id)->minimized);
    list.Done(id);
    EXPECT_EQ(list.Find(id)->title, "second");
    EXPECT_TRUE(list.Find(id)->minimized);
    EXPECT_TRUE(list.Find(id)->maximized);
    EXPECT_FALSE(list.Find(id)->activated);
}

TEST(ToplevelList, MostRecentlyActivatedFirstThenAsAnnounced) {
    ToplevelList list;
    const WindowId a = Add(list, "a");
    const WindowId b = Add(list, "b");
    const WindowId c = Add(list, "c");
    EXPECT_EQ(list.InOrder(), (std::vector<WindowId>{a, b, c}));
    EXPECT_EQ(list.Activated(), 0u);

    // Activating b moves it to the front, and the rest keep their announced order. Activating c
    // then gives c, b, a.
    Activate(list, 0, b);
    EXPECT_EQ(list.InOrder(), (std::vector<WindowId>{b, a, c}));
    EXPECT_EQ(list.Activated(), b);
    Activate(list, b, c);
    EXPECT_EQ(list.InOrder(), (std::vector<WindowId>{c, b, a}));
    EXPECT_EQ(list.Activated(), c);
    // Another title while activated is no new activation.
    list.SetTitle(b, "b2");
    list.Done(b);
    // c is sent Activated again while it is already activated, and the order stays c, b, a.
    list.SetStates(c, {kActivated});
    list.Done(c);
    EXPECT_EQ(list.InOrder(), (std::vector<WindowId>{c, b, a}));

    // A toplevel announced activated (the one in front when the list began).
    ToplevelList fresh;
    const WindowId x = Add(fresh, "x");
    const WindowId y = Add(fresh, "y", {kActivated});
    EXPECT_EQ(fresh.InOrder(), (std::vector<WindowId>{y, x}));
    EXPECT_EQ(fresh.Activated(), y);
}

TEST(ToplevelList, GoneToplevelsNameNothingAndTheirIdsAreNotUsedAgain) {
    ToplevelList list;
    const WindowId a = Add(list, "a", {kActivated});
    const WindowId b = Add(list, "b");
    // Removing the activated toplevel also sets Activated back to 0.
    list.Remove(a);
    EXPECT_EQ(list.Find(a), nullptr);
    EXPECT_EQ(list.Activated(), 0u);
    EXPECT_EQ(list.InOrder(), std::vector<WindowId>{b});
    // Late events for it change nothing.
    list.SetTitle(a, "late");
    list.Done(a);
    EXPECT_EQ(list.Find(a), nullptr);
    // The new toplevel gets an id unlike both the removed one and the live one, even though its
    // title repeats a.
    const WindowId c = Add(list, "a");
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST(ToplevelList, AParentTakesEffectWithTheOtherProperties) {
    ToplevelList list;
    const WindowId owner = Add(list, "owner");
    const WindowId dialog = Add(list, "dialog");
    // The parent is held pending like a title and shows only after the dialog's next Done.
    list.SetParent(dialog, owner);
    EXPECT_EQ(list.Find(dialog)->parent, 0u) << "not before its Done";
    list.Done(dialog);
    EXPECT_EQ(list.Find(dialog)->parent, owner);
    EXPECT_EQ(list.Find(owner)->parent, 0u);
}

}  // namespace
}  // namespace vrisk::host::wayland_client
