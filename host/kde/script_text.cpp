#include "host/kde/script_text.h"

#include <algorithm>

#include "host/errors.h"

namespace vrisk::host::kde {
namespace {

// Both scripts start with where their answers go. Every @NAME@ is replaced
// by a checked value, inside the double quotes around it.
constexpr std::string_view kAddress = R"(var vriskTo = ["@SERVICE@", "@PATH@", "@INTERFACE@"];
var vriskNonce = "@NONCE@";
var vriskPlugin = "@PLUGIN@";

// KWin 6 calls windows what KWin 5 called clients.
var vriskKWin6 = typeof workspace.windowList === "function";
function vriskWindows() {
    return vriskKWin6 ? workspace.windowList() : workspace.clientList();
}
function vriskActive() {
    return vriskKWin6 ? workspace.activeWindow : workspace.activeClient;
}
)";

// Globals, not locals of a function: the global object keeps the timer and
// the handlers alive for as long as the script is loaded.
constexpr std::string_view kWatcher = R"(var vriskSeq = 0;
var vriskLive = true;

function vriskId(w) {
    return w ? String(w.internalId) : "";
}

// A caption as it can travel: at most 1024 UTF-16 units, and a half of a
// surrogate pair on its own made U+FFFD, so that the JSON stays valid.
function vriskText(s) {
    s = String(s);
    if (s.length > 1024) s = s.substr(0, 1024);
    if (!/[\ud800-\udfff]/.test(s)) return s;
    var out = "";
    for (var i = 0; i < s.length; ++i) {
        var c = s.charCodeAt(i);
        var next = i + 1 < s.length ? s.charCodeAt(i + 1) : 0;
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
            out += s.substr(i, 2);
            ++i;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            out += "\ufffd";
        } else {
            out += s.charAt(i);
        }
    }
    return out;
}

// The names of a window's program, each once: its class and instance (the
// app id and, on Wayland, the executable's name) and its desktop file's name.
function vriskName(v) {
    return v === undefined || v === null ? "" : vriskText(String(v).substr(0, 256));
}

function vriskProgram(w) {
    var names = [];
    var all = [w.resourceClass, w.resourceName, w.desktopFileName];
    for (var i = 0; i < all.length; ++i) {
        var name = vriskName(all[i]);
        if (name !== "" && names.indexOf(name) < 0) names.push(name);
    }
    return names;
}

// KWin tells windows of one caption apart by a number it adds to all but
// the first ("Title <2>"): a window's own title is without it, so that two
// windows of one title are two matches, as everywhere else.
function vriskCaptions(list) {
    var own = [];
    var bare = [];
    for (var i = 0; i < list.length; ++i) {
        own.push(String(list[i].caption));
        var numbered = /^([\s\S]*) <\d+>\u200e?$/.exec(own[i]);
        bare.push(numbered ? numbered[1] : own[i]);
    }
    for (var i = 0; i < list.length; ++i) {
        if (bare[i] === own[i]) continue;
        for (var j = 0; j < list.length; ++j)
            if (j !== i && bare[j] === bare[i]) {
                own[i] = bare[i];
                break;
            }
    }
    return own;
}

function vriskReport(gone) {
    if (!vriskLive) return;
    var all = vriskWindows();
    var list = [];
    for (var i = 0; i < all.length; ++i)
        if (all[i] && all[i] !== gone) list.push(all[i]);
    var captions = vriskCaptions(list);
    var windows = [];
    for (var i = 0; i < list.length; ++i) {
        var w = list[i];
        windows.push({id: vriskId(w), caption: vriskText(captions[i]), pid: Number(w.pid) || 0,
                      minimized: !!w.minimized, parent: vriskId(w.transientFor), program: vriskProgram(w)});
    }
    vriskSeq += 1;
    var active = vriskActive();
    callDBus(vriskTo[0], vriskTo[1], vriskTo[2], "Windows", vriskNonce,
             JSON.stringify({seq: vriskSeq, active: active === gone ? "" : vriskId(active), windows: windows}));
}

function vriskChanged() {
    vriskReport(null);
}

function vriskWatch(w) {
    if (!w) return;
    w.captionChanged.connect(vriskChanged);
    w.minimizedChanged.connect(vriskChanged);
    if (w.transientChanged) w.transientChanged.connect(vriskChanged);
}

var vriskAtStart = vriskWindows();
for (var i = 0; i < vriskAtStart.length; ++i) vriskWatch(vriskAtStart[i]);
(vriskKWin6 ? workspace.windowAdded : workspace.clientAdded).connect(function (w) { vriskWatch(w); vriskReport(null); });
(vriskKWin6 ? workspace.windowRemoved : workspace.clientRemoved).connect(function (w) { vriskReport(w); });
(vriskKWin6 ? workspace.windowActivated : workspace.clientActivated).connect(vriskChanged);

// vrisk unloads this script when it ends; should it end without a word,
// the script sees its name gone from the bus and unloads itself.
var vriskTimer = new QTimer();
vriskTimer.interval = 2000;
vriskTimer.timeout.connect(function () {
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", vriskTo[0],
             function (has) {
                 if (has) return;
                 vriskLive = false;
                 vriskTimer.stop();
                 callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", vriskPlugin);
             });
});
vriskTimer.start();

vriskReport(null);
)";

constexpr std::string_view kCommand = R"(var vriskTarget = "@WINDOW@";
var vriskDone = false;
var vriskList = vriskWindows();
for (var i = 0; i < vriskList.length; ++i) {
    var w = vriskList[i];
    if (!w || String(w.internalId) !== vriskTarget) continue;
@ACTION@    break;
}
callDBus(vriskTo[0], vriskTo[1], vriskTo[2], "Done", vriskNonce, vriskDone ? "yes" : "no");
)";

constexpr std::string_view kActivate = R"(    if (w.minimized) w.minimized = false;
    if (vriskKWin6) workspace.activeWindow = w;
    else workspace.activeClient = w;
    vriskDone = vriskActive() === w;
)";

constexpr std::string_view kRestore = R"(    w.minimized = false;
    if (typeof w.setMaximize === "function") w.setMaximize(false, false);
    vriskDone = true;
)";

// ASCII only, whatever the locale says of other bytes.
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsElementChar(char c) { return IsAsciiAlnum(c) || c == '_' || c == '-'; }

void Replace(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

std::string WithAddress(std::string_view body, const ScriptAddress& address) {
    if (!IsUniqueBusName(address.service))
        throw host::Error("vrisk's bus name \"" + address.service + "\" is not one a script may carry");
    if (!IsToken(address.plugin) || !IsToken(address.nonce))
        throw host::Error("a KWin script's name or token is not one a script may carry");
    std::string text(kAddress);
    // The value first replaced may hold no placeholder: none of them holds '@'.
    Replace(text, "@SERVICE@", address.service);
    Replace(text, "@PATH@", kReportPath);
    Replace(text, "@INTERFACE@", kReportInterface);
    Replace(text, "@NONCE@", address.nonce);
    Replace(text, "@PLUGIN@", address.plugin);
    text += body;
    return text;
}

}  // namespace

bool IsUniqueBusName(std::string_view name) {
    if (name.size() < 4 || name.size() > 255 || name[0] != ':') return false;
    std::size_t elements = 0;
    std::size_t length = 0;
    for (const char c : name.substr(1)) {
        if (c == '.') {
            if (length == 0) return false;
            ++elements;
            length = 0;
        } else if (IsElementChar(c)) {
            ++length;
        } else {
            return false;
        }
    }
    return length > 0 && elements >= 1;
}

bool IsWindowUuid(std::string_view id) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    constexpr std::string_view kShape = "{........-....-....-....-............}";
    if (id.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i)
        if (kShape[i] == '.' ? !IsHex(id[i]) : id[i] != kShape[i]) return false;
    return true;
}

bool IsToken(std::string_view token) {
    return !token.empty() && token.size() <= 64 &&
           std::all_of(token.begin(), token.end(), [](char c) { return IsAsciiAlnum(c) || c == '-'; });
}

std::string WatcherScript(const ScriptAddress& address) { return WithAddress(kWatcher, address); }

std::string CommandScript(const ScriptAddress& address, WindowCommand command, std::string_view windowUuid) {
    if (!IsWindowUuid(windowUuid)) throw host::Error("a window id from KWin is not one a script may carry");
    std::string body(kCommand);
    Replace(body, "@WINDOW@", windowUuid);
    Replace(body, "@ACTION@", command == WindowCommand::Activate ? kActivate : kRestore);
    return WithAddress(body, address);
}

}  // namespace vrisk::host::kde
