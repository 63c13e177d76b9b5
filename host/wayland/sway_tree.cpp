#include "host/wayland/sway_tree.h"

namespace vrisk::host::wayland {
namespace {

// Containers nest a few levels (root, output, workspace, splits); far more
// is no tree of sway's.
constexpr int kMaxDepth = 64;

std::string StringOf(const json::Value* value) {
    return value != nullptr && value->IsString() ? value->AsString() : std::string();
}

void Collect(const json::Value& node, int depth, std::vector<SwayView>& views) {
    if (depth > kMaxDepth) return;
    const json::Value* pid = node.Member("pid");
    if (pid != nullptr && pid->kind() == json::Value::Kind::Number && pid->AsNumber() > 0 &&
        pid->AsNumber() < 4294967296.0) {
        SwayView view;
        view.pid = static_cast<std::uint32_t>(pid->AsNumber());
        view.appId = StringOf(node.Member("app_id"));
        if (view.appId.empty())
            if (const json::Value* properties = node.Member("window_properties"))
                view.appId = StringOf(properties->Member("class"));
        view.title = StringOf(node.Member("name"));
        const json::Value* focused = node.Member("focused");
        view.focused = focused != nullptr && focused->AsBool();
        views.push_back(std::move(view));
    }
    for (const char* children : {"nodes", "floating_nodes"})
        if (const json::Value* list = node.Member(children))
            for (const json::Value& child : list->Items()) Collect(child, depth + 1, views);
}

}  // namespace

std::vector<SwayView> SwayViews(const json::Value& tree) {
    std::vector<SwayView> views;
    Collect(tree, 0, views);
    return views;
}

std::optional<std::uint32_t> ProcessOf(const std::vector<SwayView>& views, const std::string& appId,
                                       const std::string& title, bool activated) {
    std::optional<std::uint32_t> only;
    bool several = false;
    for (const SwayView& v : views) {
        if (v.appId != appId || v.title != title) continue;
        if (activated && v.focused) return v.pid;
        if (only && *only != v.pid) several = true;
        only = v.pid;
    }
    if (several) return std::nullopt;
    return only;
}

}  // namespace vrisk::host::wayland
