// What the watcher script reports, read back: every window it lists with a
// proper id, nothing from text that is no report.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/kde/window_report.h"

namespace vrisk::host::kde {
namespace {

constexpr const char* kA = "{aaaaaaaa-0000-4000-8000-000000000001}";
constexpr const char* kB = "{bbbbbbbb-0000-4000-8000-000000000002}";

std::string Window(const std::string& id, const std::string& rest) {
    return "{\"id\":\"" + id + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

std::string Report(const std::string& windows, const std::string& active = kA, const std::string& seq = "7") {
    return "{\"seq\":" + seq + ",\"active\":\"" + active + "\",\"windows\":[" + windows + "]}";
}

TEST(WindowReport, ReadsEveryField) {
    const auto report = ParseWindowReport(Report(
        Window(kA, "\"caption\":\"Grüße \\\"q\\\" \\ud83d\\ude00\",\"pid\":4242,\"minimized\":true,\"parent\":\"\"") +
        "," + Window(kB, "\"caption\":\"Dialog\",\"pid\":4242,\"minimized\":false,\"parent\":\"" + std::string(kA) +
                         "\"")));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->seq, 7u);
    EXPECT_EQ(report->active, kA);
    ASSERT_EQ(report->windows.size(), 2u);
    const ReportedWindow& a = report->windows[0];
    EXPECT_EQ(a.uuid, kA);
    EXPECT_EQ(a.caption, "Grüße \"q\" \xF0\x9F\x98\x80");
    EXPECT_EQ(a.pid, 4242u);
    EXPECT_TRUE(a.minimized);
    EXPECT_EQ(a.parent, "");
    EXPECT_EQ(report->windows[1].parent, kA);
    EXPECT_FALSE(report->windows[1].minimized);
}

TEST(WindowReport, ReadsTheProgramsNames) {
    // Names that are no text, empty or longer than the script sends are
    // left out; a window without the list (an older script's) has none.
    const auto report = ParseWindowReport(Report(
        Window(kA, "\"program\":[\"org.gnome.Zenity\",\"zenity\",\"\",7,null,\"" + std::string(2000, 'x') + "\"]") +
        "," + Window(kB, "\"program\":\"foot\"") + "," + Window("{cccccccc-0000-4000-8000-000000000003}", "")));
    ASSERT_TRUE(report);
    ASSERT_EQ(report->windows.size(), 3u);
    EXPECT_EQ(report->windows[0].program, (std::vector<std::string>{"org.gnome.Zenity", "zenity"}));
    EXPECT_TRUE(report->windows[1].program.empty());
    EXPECT_TRUE(report->windows[2].program.empty());
}

TEST(WindowReport, NoReportFromTextThatIsNone) {
    for (const std::string& text :
         {std::string(), std::string("not json"), std::string("[]"), std::string("{\"seq\":1}"),
          std::string("{\"windows\":[]}"), std::string("{\"seq\":\"1\",\"windows\":[]}"),
          std::string("{\"seq\":-1,\"windows\":[]}"), std::string("{\"seq\":1.5,\"windows\":[]}"),
          std::string("{\"seq\":1,\"windows\":{}}"), Report(Window(kA, "")) + "x",
          std::string("{\"seq\":1,\"windows\":[") + std::string(9u << 20, ' ') + "]}"})
        EXPECT_FALSE(ParseWindowReport(text)) << text.substr(0, 80);
}

TEST(WindowReport, WhatIsNoWindowIdCountsAsNoWindow) {
    // A window with no proper id is left out; a parent or active window
    // that is none counts as no window; a pid that is none as unknown.
    const auto report = ParseWindowReport(Report(
        Window("not-a-uuid", "\"caption\":\"x\"") + "," + Window(kA, "\"pid\":-5,\"parent\":\"{x}\"") + "," +
            Window(kB, "\"pid\":4294967296") + ",{\"caption\":\"no id\"},7",
        "whatever"));
    ASSERT_TRUE(report);
    ASSERT_EQ(report->windows.size(), 2u);
    EXPECT_EQ(report->windows[0].uuid, kA);
    EXPECT_EQ(report->windows[0].pid, 0u);
    EXPECT_EQ(report->windows[0].parent, "");
    EXPECT_EQ(report->windows[0].caption, "");
    EXPECT_EQ(report->windows[1].pid, 0u);
    EXPECT_EQ(report->active, "");
}

}  // namespace
}  // namespace vrisk::host::kde
