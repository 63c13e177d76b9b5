/*
 * Checks how the shell extension's JSON window list becomes ShellWindow records and how WindowList
 * keeps them. ParseWindowList gives no value for text that is not a JSON array, and otherwise
 * drops each entry whose id is missing, zero, negative, fractional, a string or too large, while a
 * bad pid or title falls back to 0 or empty. WindowList.Replace swaps in a whole parsed list, Note
 * folds a single focus answer into it, and Find, InOrder and ProgramsTold read it back.
 */
#include "host/gnome/window_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vrisk::host::gnome {
namespace {

// The unknown member "new" in the second entry does not stop the parse, and the first title's
// escaped quotes and non-ASCII letters come back decoded.
TEST(GnomeWindowList, ReadsTheExtensionsAnswer) {
    const auto windows = ParseWindowList(
        R"([{"id":7,"title":"Grüße \"x\"","pid":1234,"focus":true,"minimized":false,"maximized":true,"transientFor":0},)"
        R"( {"id":3,"title":"","pid":0,"focus":false,"minimized":true,"maximized":false,"transientFor":7,"new":[1]}])");
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 2u);
    const ShellWindow& a = (*windows)[0];
    EXPECT_EQ(a.id, 7u);
    EXPECT_EQ(a.title, "Grüße \"x\"");
    EXPECT_EQ(a.pid, 1234u);
    EXPECT_TRUE(a.focus);
    EXPECT_FALSE(a.minimized);
    EXPECT_TRUE(a.maximized);
    EXPECT_EQ(a.transientFor, 0u);
    const ShellWindow& b = (*windows)[1];
    EXPECT_EQ(b.id, 3u);
    EXPECT_EQ(b.pid, 0u);
    EXPECT_TRUE(b.minimized);
    EXPECT_EQ(b.transientFor, 7u);
}

TEST(GnomeWindowList, ReadsTheProgramsNamesAndWhetherTheyWereTold) {
    // An extension older than vrisk, still running in the shell, sends no
    // list: that is not a program without names.
    const auto windows = ParseWindowList(
        R"([{"id":1,"program":["foot","",5,"org.codeberg.dnkl.foot"]},{"id":2,"program":[]},{"id":3}])");
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 3u);
    // Only the strings of "program" are kept, so the empty string and the number 5 are dropped:
    // four items in, two names out.
    EXPECT_EQ((*windows)[0].program, (std::vector<std::string>{"foot", "org.codeberg.dnkl.foot"}));
    EXPECT_TRUE((*windows)[0].programTold);
    EXPECT_TRUE((*windows)[1].program.empty());
    // An empty array still counts as told; only a missing "program" member, as for id 3, leaves
    // programTold false.
    EXPECT_TRUE((*windows)[1].programTold);
    EXPECT_FALSE((*windows)[2].programTold);
    WindowList list;
    EXPECT_TRUE(list.ProgramsTold()) << "no window: nothing untold";
    list.Replace({(*windows)[0], (*windows)[1]});
    EXPECT_TRUE(list.ProgramsTold());
    // One window without a program list, id 3, is enough to make the whole list untold.
    list.Replace(*windows);
    EXPECT_FALSE(list.ProgramsTold());
}

TEST(GnomeWindowList, RefusesWhatIsNoListAndSkipsEntriesWithoutAnId) {
    // Each of these gives no value at all, not an empty list.
    for (const char* text : {"", "{}", "[", "\"windows\"", "[1,2"}) EXPECT_FALSE(ParseWindowList(text)) << text;
    // No id, id 0, a number that is no window's, or a fraction: left out.
    const auto windows = ParseWindowList(
        R"([{"title":"a"},{"id":0},{"id":-1},{"id":4294967296},{"id":2.5},{"id":"9"},{"id":9,"pid":-5,"title":5}])");
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 1u);
    // Only id 9 survives; its negative pid becomes 0 and its numeric title becomes empty instead
    // of costing the entry.
    EXPECT_EQ((*windows)[0].id, 9u);
    EXPECT_EQ((*windows)[0].pid, 0u);
    EXPECT_EQ((*windows)[0].title, "");
    // An empty array is a valid list with no windows.
    EXPECT_TRUE(ParseWindowList("[]")->empty());
}

TEST(GnomeWindowList, AFocusAnswerUpdatesOrAddsItsWindow) {
    WindowList list;
    // The fields run id, title, pid, focus, minimized, maximized, transientFor, program,
    // programTold.
    list.Replace({{1, "main", 100, true, false, false, 0, {}, true}, {2, "other", 200, false, false, false, 0, {}, true}});
    // Note(id, pid, transientFor) on a known window updates its pid and moves the focus there,
    // clearing window 1's.
    list.Note(2, 201, 0);
    ASSERT_NE(list.Find(2), nullptr);
    EXPECT_EQ(list.Find(2)->pid, 201u);
    EXPECT_TRUE(list.Find(2)->focus);
    EXPECT_FALSE(list.Find(1)->focus);
    list.Note(7, 300, 1);  // a dialog that came since the last list
    // An unknown id is added with the pid and transientFor it was given.
    ASSERT_NE(list.Find(7), nullptr);
    EXPECT_EQ(list.Find(7)->pid, 300u);
    EXPECT_EQ(list.Find(7)->transientFor, 1u);
    list.Note(0, 5, 0);  // no focus: nothing to note
    // Window 0 was not added, so the list holds 1, 2 and 7.
    EXPECT_EQ(list.InOrder().size(), 3u);
}

}  // namespace
}  // namespace vrisk::host::gnome
