// Process ids from sway's tree: every window found wherever it sits, and a
// toplevel matched to its process only where the tree tells them apart.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/json/json_reader.h"
#include "host/wayland/sway_tree.h"

namespace vrisk::host::wayland {
namespace {

// Shaped as sway 1.7's get_tree answers, cut to what matters: a workspace
// with a split, a floating X11 window, the scratchpad.
constexpr const char* kTree = R"({
  "id": 1, "type": "root", "name": "root", "focused": false,
  "nodes": [
    {"id": 2, "type": "output", "name": "__i3", "nodes": [
      {"id": 3, "type": "workspace", "name": "__i3_scratch", "nodes": [],
       "floating_nodes": [
         {"id": 20, "type": "floating_con", "name": "hidden", "pid": 300, "app_id": "foot", "focused": false,
          "nodes": [], "floating_nodes": []}
       ]}
    ], "floating_nodes": []},
    {"id": 4, "type": "output", "name": "HEADLESS-1", "focused": false, "nodes": [
      {"id": 5, "type": "workspace", "name": "1", "nodes": [
        {"id": 6, "type": "con", "name": "Notes", "pid": 101, "app_id": "foot", "focused": false,
         "nodes": [], "floating_nodes": []},
        {"id": 7, "type": "con", "name": null, "layout": "splitv", "focused": false, "nodes": [
          {"id": 8, "type": "con", "name": "Notes", "pid": 102, "app_id": "foot", "focused": true,
           "nodes": [], "floating_nodes": []},
          {"id": 9, "type": "con", "name": "Editor", "pid": 200, "app_id": "org.gnome.TextEditor",
           "focused": false, "nodes": [], "floating_nodes": []},
          {"id": 12, "type": "con", "name": "Save As", "pid": 200, "app_id": "org.gnome.TextEditor",
           "focused": false, "nodes": [], "floating_nodes": []},
          {"id": 13, "type": "con", "name": "Save As", "pid": 200, "app_id": "org.gnome.TextEditor",
           "focused": false, "nodes": [], "floating_nodes": []}
        ], "floating_nodes": []}
      ],
       "floating_nodes": [
         {"id": 10, "type": "floating_con", "name": "Untitled - Notepad", "pid": 400, "app_id": null,
          "shell": "xwayland", "window_properties": {"class": "notepad.exe", "instance": "notepad.exe"},
          "focused": false, "nodes": [], "floating_nodes": []}
       ]}
    ], "floating_nodes": []}
  ],
  "floating_nodes": []
})";

std::vector<SwayView> Views() {
    const auto tree = json::Parse(kTree);
    EXPECT_TRUE(tree);
    return tree ? SwayViews(*tree) : std::vector<SwayView>{};
}

TEST(SwayTree, FindsEveryWindowTiledFloatingOrHidden) {
    const std::vector<SwayView> views = Views();
    std::vector<std::uint32_t> pids;
    for (const SwayView& v : views) pids.push_back(v.pid);
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{300, 101, 102, 200, 200, 200, 400}));
    ASSERT_EQ(views.size(), 7u);
    EXPECT_EQ(views[2].title, "Notes");
    EXPECT_EQ(views[2].appId, "foot");
    EXPECT_TRUE(views[2].focused);
    EXPECT_EQ(views[6].appId, "notepad.exe") << "an X11 window's class stands for its app id";
}

TEST(SwayTree, ProcessOnlyWhereTheTreeTellsWindowsApart) {
    struct Case {
        const char* appId;
        const char* title;
        bool activated;
        std::optional<std::uint32_t> process;
    };
    const std::vector<SwayView> views = Views();
    for (const Case& c : {
             Case{"foot", "hidden", false, 300},
             // Two processes' windows of one app id and title: only the
             // focused one, when it is the activated toplevel, is known.
             Case{"foot", "Notes", false, std::nullopt},
             Case{"foot", "Notes", true, 102},
             // Two windows of one process are the same either way.
             Case{"org.gnome.TextEditor", "Save As", false, 200},
             Case{"notepad.exe", "Untitled - Notepad", false, 400},
             Case{"foot", "Editor", false, std::nullopt},
             Case{"nothing", "Notes", true, std::nullopt},
         }) {
        EXPECT_EQ(ProcessOf(views, c.appId, c.title, c.activated), c.process)
            << c.appId << " \"" << c.title << "\" activated " << c.activated;
    }
}

}  // namespace
}  // namespace vrisk::host::wayland
