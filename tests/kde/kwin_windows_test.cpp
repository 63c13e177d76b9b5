// KWin's windows as the reports of the watcher script build them up.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/kde/kwin_windows.h"

namespace vrisk::host::kde {
namespace {

// The three ids share one braced uuid layout and differ only in their first group and last digit,
// so each test can tell its windows apart by uuid alone.
constexpr const char* kA = "{aaaaaaaa-0000-4000-8000-000000000001}";
constexpr const char* kB = "{bbbbbbbb-0000-4000-8000-000000000002}";
constexpr const char* kC = "{cccccccc-0000-4000-8000-000000000003}";

// The sequence number comes first because Take compares it with the last one accepted; tests that
// do not check this simply count 1, 2, 3.
WindowReport Report(std::uint64_t seq, std::string active, std::vector<ReportedWindow> windows) {
    return WindowReport{seq, std::move(active), std::move(windows)};
}

// W fills in everything a test does not look at: not minimized, pid 100 unless given, no parent
// (an empty uuid) and no program names.
ReportedWindow W(const char* uuid, const char* caption, std::uint32_t pid = 100, const char* parent = "") {
    return ReportedWindow{uuid, caption, pid, false, parent, {}};
}

// A uuid that no listed window carries gives 0, which the tests treat as "no id": that is why they
// assert every id they look up is non-zero.
WindowId IdOf(const KWinWindows& windows, const char* uuid) {
    for (const WindowId id : windows.InOrder())
        if (windows.UuidOf(id) == uuid) return id;
    return 0;
}

TEST(KWinWindows, IdsStayWithTheirWindowsAndAreNeverUsedAgain) {
    KWinWindows windows;
    ASSERT_TRUE(windows.Take(Report(1, kA, {W(kA, "a"), W(kB, "b")})));
    const WindowId a = IdOf(windows, kA);
    const WindowId b = IdOf(windows, kB);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(windows.Find(a)->title, "a");

    // Report 2 leaves kB out, so b is dropped, while a keeps its id and takes the new caption as
    // its title.
    ASSERT_TRUE(windows.Take(Report(2, kA, {W(kA, "a renamed")})));
    EXPECT_EQ(IdOf(windows, kA), a);
    EXPECT_EQ(windows.Find(a)->title, "a renamed");
    EXPECT_EQ(windows.Find(b), nullptr) << "a window gone from the report is gone";
    EXPECT_EQ(windows.UuidOf(b), "");
    EXPECT_EQ(windows.PidOf(b), 0u);

    // The same KWin window back again, or a new one: new ids, never b's.
    ASSERT_TRUE(windows.Take(Report(3, kA, {W(kA, "a"), W(kB, "b"), W(kC, "c")})));
    // kB coming back under report 3 counts as a new window, so an id freed by a removal is never
    // handed out again.
    EXPECT_NE(IdOf(windows, kB), b);
    EXPECT_NE(IdOf(windows, kC), b);
    EXPECT_EQ(windows.Find(b), nullptr);
}

TEST(KWinWindows, AWindowsProgramIsTheLastReports) {
    KWinWindows windows;
    ReportedWindow a = W(kA, "a");
    a.program = {"org.gnome.Zenity", "zenity"};
    ASSERT_TRUE(windows.Take(Report(1, kA, {a, W(kB, "b")})));
    const WindowId id = IdOf(windows, kA);
    EXPECT_EQ(windows.ProgramOf(id), (std::vector<std::string>{"org.gnome.Zenity", "zenity"}));
    EXPECT_TRUE(windows.ProgramOf(IdOf(windows, kB)).empty());
    // The list from report 2 replaces the earlier two names instead of adding to them.
    a.program = {"zenity"};
    ASSERT_TRUE(windows.Take(Report(2, kA, {a})));
    EXPECT_EQ(windows.ProgramOf(id), (std::vector<std::string>{"zenity"}));
    // kA is absent from report 3, so its id answers an empty list rather than the last names it
    // had.
    ASSERT_TRUE(windows.Take(Report(3, "", {W(kB, "b")})));
    EXPECT_TRUE(windows.ProgramOf(id).empty()) << "a window gone tells no program";
}

TEST(KWinWindows, AnOlderReportChangesNothingUntilANewReporter) {
    KWinWindows windows;
    ASSERT_TRUE(windows.Take(Report(5, kA, {W(kA, "five")})));
    // Take returns false for a sequence number equal to the last one taken (5 again) or below it
    // (4), and the window keeps the title "five".
    EXPECT_FALSE(windows.Take(Report(5, kA, {W(kA, "five again")})));
    EXPECT_FALSE(windows.Take(Report(4, kA, {W(kA, "four")})));
    EXPECT_EQ(windows.Find(IdOf(windows, kA))->title, "five");
    const WindowId a = IdOf(windows, kA);
    // Without this, report 1 would be refused as older than 5; the uuid-to-id map survives it, so
    // kA keeps its id.
    windows.NewReporter();
    ASSERT_TRUE(windows.Take(Report(1, kA, {W(kA, "one")})));
    EXPECT_EQ(IdOf(windows, kA), a) << "a new watcher reports the same windows under the same ids";
    EXPECT_EQ(windows.Find(a)->title, "one");
}

TEST(KWinWindows, TheActiveOneAndTheOrderOfActivation) {
    KWinWindows windows;
    windows.Take(Report(1, kB, {W(kA, "a"), W(kB, "b"), W(kC, "c")}));
    const WindowId a = IdOf(windows, kA);
    const WindowId b = IdOf(windows, kB);
    const WindowId c = IdOf(windows, kC);
    EXPECT_EQ(windows.Activated(), b);
    // InOrder puts the most recently activated window first and the others in report order: with
    // kB active, b, then a and c.
    EXPECT_EQ(windows.InOrder(), (std::vector<WindowId>{b, a, c}));
    windows.Take(Report(2, kC, {W(kA, "a"), W(kB, "b"), W(kC, "c")}));
    EXPECT_EQ(windows.Activated(), c);
    // Activating kC moves c to the front and leaves b before a, so the order is kept from earlier
    // activations, not rebuilt from the report.
    EXPECT_EQ(windows.InOrder(), (std::vector<WindowId>{c, b, a}));
    windows.Take(Report(3, "", {W(kA, "a"), W(kB, "b"), W(kC, "c")}));
    // An empty active uuid makes Activated answer 0 and clears the activated flag of the window
    // that had it.
    EXPECT_EQ(windows.Activated(), 0u) << "nothing active: the desktop, say";
    EXPECT_TRUE(windows.Find(c)->activated == false);
}

TEST(KWinWindows, ADialogIsNamedWithItsOwnerAndKeepsItsOwnProcess) {
    KWinWindows windows;
    // The dialog comes before its owner in the list: every parent is known
    // by the time it is named. Another program's window may name any parent.
    windows.Take(Report(1, kB, {W(kB, "dialog", 200, kA), W(kA, "owner", 100)}));
    const WindowId a = IdOf(windows, kA);
    const WindowId b = IdOf(windows, kB);
    // The dialog's parent uuid resolves to a's id even though a comes later in the list, and each
    // window keeps its own pid, 200 and 100.
    EXPECT_EQ(windows.Find(b)->parent, a);
    EXPECT_EQ(windows.PidOf(b), 200u);
    EXPECT_EQ(windows.PidOf(a), 100u);
}

}  // namespace
}  // namespace vrisk::host::kde
