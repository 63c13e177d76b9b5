#include "host/kde/window_report.h"

#include "host/json/json_reader.h"
#include "host/kde/script_text.h"

namespace vrisk::host::kde {
namespace {

// Hundreds of windows with long captions stay far below this.
constexpr std::size_t kReportLimit = 8u << 20;
// The script cuts a program's name at 256 UTF-16 units: at most 768 bytes.
constexpr std::size_t kNameLimit = 1024;

std::string UuidIn(const json::Value* value) {
    if (value == nullptr || !value->IsString() || !IsWindowUuid(value->AsString())) return {};
    return value->AsString();
}

// A whole number in [0, limit], or nullopt.
std::optional<std::uint64_t> Whole(const json::Value* value, double limit) {
    if (value == nullptr || value->kind() != json::Value::Kind::Number) return std::nullopt;
    const double n = value->AsNumber();
    if (!(n >= 0 && n <= limit) || n != static_cast<double>(static_cast<std::uint64_t>(n))) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

}  // namespace

std::optional<WindowReport> ParseWindowReport(std::string_view text) {
    if (text.size() > kReportLimit) return std::nullopt;
    const std::optional<json::Value> root = json::Parse(text);
    if (!root || root->kind() != json::Value::Kind::Object) return std::nullopt;
    const json::Value* windows = root->Member("windows");
    const auto seq = Whole(root->Member("seq"), 9007199254740992.0);  // 2^53: every whole double below
    if (windows == nullptr || windows->kind() != json::Value::Kind::Array || !seq) return std::nullopt;
    WindowReport report;
    report.seq = *seq;
    report.active = UuidIn(root->Member("active"));
    for (const json::Value& w : windows->Items()) {
        ReportedWindow window;
        window.uuid = UuidIn(w.Member("id"));
        if (window.uuid.empty()) continue;
        if (const json::Value* caption = w.Member("caption"); caption != nullptr && caption->IsString())
            window.caption = caption->AsString();
        window.pid = static_cast<std::uint32_t>(Whole(w.Member("pid"), 4294967295.0).value_or(0));
        if (const json::Value* minimized = w.Member("minimized")) window.minimized = minimized->AsBool();
        window.parent = UuidIn(w.Member("parent"));
        if (const json::Value* program = w.Member("program");
            program != nullptr && program->kind() == json::Value::Kind::Array)
            for (const json::Value& name : program->Items())
                if (name.IsString() && !name.AsString().empty() && name.AsString().size() <= kNameLimit)
                    window.program.push_back(name.AsString());
        report.windows.push_back(std::move(window));
    }
    return report;
}

}  // namespace vrisk::host::kde
