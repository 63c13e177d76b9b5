// The command list interpreter: one handler per kind of item, chosen by the
// item's first character.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/keyboard_guard.h"
#include "app/main_form.h"
#include "app/run_state.h"
#include "app/text_sources.h"
#include "host/errors.h"
#include "host/layouts/layout_tables.h"
#include "host/str_to_int.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "host/utf8.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"
#include "keys/target_criteria.h"
#include "support/report_routines.h"
#include "support/run_outcome.h"
#include "support/text_routines.h"
#include "support/wait.h"

namespace vrisk {
namespace {

constexpr std::size_t kMaxArgument = 255;

// What a run does after an item.
enum class Next {
    NextItem,  // go on with the next item
    EndRun,    // leave the remaining items, write the end lines
    Leave,     // return at once, without the end lines
};

struct Run {
    TForm1& form;
    bool send;
    bool lastItem;          // the item being run is the last of the list
    bool separated;         // items in the rebuilt command window need a space first
    // The items, with those of "@" items put in their place as they are
    // reached, and how deep in runes files each one stands.
    std::vector<std::string> items;
    std::vector<int> depth;
    std::size_t at = 0;     // the item being run
};

// Runes files may name others, this deep at most: one that names itself
// would never end.
constexpr int kDeepestRunes = 8;

// Whether an item must be quoted for the command window's splitting to give
// it back: when it is empty or holds a separator, a quote or a control character.
bool NeedsQuotes(const std::string& item) {
    if (item.empty()) return true;
    for (const char c : item) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u == 127 || c == ',' || c == '"') return true;
    }
    return false;
}

// The item as the command window writes it: "&Send It" then runs the same items.
std::string Quoted(const std::string& item) {
    if (!NeedsQuotes(item)) return item;
    std::string text = "\"";
    for (const char c : item) {
        if (c == '"') text += '"';  // doubled inside quotes
        text += c;
    }
    return text + '"';
}

void AppendToCommandWindow(Run& run, const std::string& item) {
    host::Edit& keys = run.form.EditKeys();
    std::string text = keys.Text();
    if (run.separated) text += ' ';
    text += Quoted(item);
    keys.SetText(text);
    run.separated = true;
}

// The item after its first character, cut to 255 characters (never inside one).
std::string Argument(const std::string& item, std::size_t from = 1) {
    return utf8::Prefix(utf8::From(item, from), kMaxArgument);
}

std::string Target(Run& run) { return run.form.editwname().Text(); }

void BadOption(Run& run, const std::string& item) {
    NoteFailure(host::ExitStatus::Malformed);
    run.form.ReportError("\"%s\"?", {item});
}

// Why an activation that returned false failed: no window, or one that did
// not answer or would not come to the front.
host::ExitStatus ActivationFailure() {
    return FoundWindow == 0 ? host::ExitStatus::NoMatch : host::ExitStatus::NotAnswering;
}

// An item that names nothing it could do ("oc" with a layout no one knows,
// "t-x") and ends the run, rather than go on the wrong way: a malformed rune.
Next BadItem(Run& run, const std::string& format, host::FormatArgs args) {
    NoteFailure(host::ExitStatus::Malformed);
    run.form.ReportError(format, args);
    return Next::EndRun;
}

// A text or runes that could not be read, or are no text: the run ends
// before anything of them was typed or run.
Next UnreadableSource(Run& run, const host::Error& error) {
    NoteFailure(host::ExitStatus::Failed);
    run.form.ReportError("%s", {std::string(error.what())});
    return Next::EndRun;
}

// True when a budget above zero has just run out; a budget of 0 or less never does.
bool CountDown(std::int64_t& ticks) {
    if (ticks <= 0) return false;
    --ticks;
    return ticks <= 0;
}

Next ItemActivate(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    std::size_t titleFrom = 1;
    bool now = false;
    if (CharAtIndex(item, 2) == U'?') {
        QuietFail = true;
        titleFrom = 2;
        now = run.lastItem;
    } else if (CharAtIndex(item, 2) == U'!') {
        titleFrom = 2;
        now = true;
    }
    const std::string target = Argument(item, titleFrom);
    run.form.editwname().SetText(target);
    // A new target: the criteria of the last one do not carry over.
    Criteria.Clear();
    if (!now || AppActivateContains(target)) return Next::NextItem;

    NoteFailure(ActivationFailure());
    if (QuietFail) {
        StopRequested = true;
        return Next::Leave;
    }
    run.form.ReportError("couldn't AppActivateContains(%s)", {target});
    return Next::EndRun;
}

// "m" items: what else the target must be. A criterion that cannot be
// used ends the run: the keys would go to a window it was to rule out.
Next ItemMatch(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    Criteria.Add(item);
    return Next::NextItem;
}

Next ItemDontClose(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    DontClose = true;
    return Next::NextItem;
}

// Activation, and then (with the guard on) the check that the focus really went
// to the target, so keys never go to another program while the run reports
// success. `failure` says why it did not.
bool ActivateForKeys(const std::string& target, host::ExitStatus& failure) {
    if (!AppActivateContains(target)) {
        failure = ActivationFailure();
        return false;
    }
    failure = host::ExitStatus::NotAnswering;
    if (FocusGuard && !WaitForTargetFocus(FoundWindow)) return false;
    // Wine: a focus event still queued for one of our windows resyncs the key
    // state with the X server when it is handled, releasing a Shift sent before
    // it; so what is pending is handled before the first key.
    host::application().ProcessMessages();
    return true;
}

// A "k" item that could not send its keys: with "a?" and no "d" only the log
// says so and the program ends; otherwise the error box, and the run ends.
Next FailKeys(Run& run, host::ExitStatus kind, const char* format, const std::string& target) {
    NoteFailure(kind);
    if (QuietFail && !DontClose) {
        run.form.LogError(format, {target});
        StopRequested = true;
        run.form.Window().Close();  // the program ends once the run has returned
        return Next::Leave;
    }
    run.form.ReportError(format, {target});
    return Next::EndRun;
}

constexpr const char* kKeysBlocked = "keys blocked: %s did not take them (it may run with higher rights than vrisk)";

// Activates the target and sends it keys with `send`, guarded as every
// "k" and "t" item is.
Next KeysToTarget(Run& run, const std::function<void(KeyWatch&)>& send) {
    const std::string target = Target(run);
    host::ExitStatus failure = host::ExitStatus::Failed;
    const bool activated = ActivateForKeys(target, failure);
    if (!RunMayGoOn()) return Next::Leave;  // the run is being stopped
    if (!activated) return FailKeys(run, failure, "couldn't AppActivateContains(%s)", target);
    // Windows drops keys sent to a program with higher rights, without a word.
    if (host::system().RunsWithHigherRights(FoundWindow))
        return FailKeys(run, host::ExitStatus::Blocked, kKeysBlocked, target);
    TargetWatch watch(run.form, target, FoundWindow, FocusGuard);
    try {
        send(watch);
    } catch (const KeysStopped& stopped) {
        switch (stopped.reason()) {
            case KeysStopped::Reason::Closing:
                return Next::Leave;
            case KeysStopped::Reason::Blocked:
                return FailKeys(run, host::ExitStatus::Blocked, kKeysBlocked, target);
            case KeysStopped::Reason::LostFocus:
                break;
        }
        return FailKeys(run, host::ExitStatus::FocusLost, "keys stopped: %s lost the focus", target);
    }
    return Next::NextItem;
}

Next ItemKeys(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    if (!run.send) return Next::NextItem;
    return KeysToTarget(run, [&](KeyWatch& watch) { SendKeys(Argument(item), true, &watch); });
}

// "tTEXT", "t-", "t@PATH": the text is read and checked whole before the
// target is activated, then typed as it is.
Next ItemTypeText(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    if (!run.send) return Next::NextItem;
    // A path is taken whole; a text in the item is cut as every argument is.
    const std::string whole = utf8::From(item, 1);
    const bool fromElsewhere = !whole.empty() && (whole[0] == '-' || whole[0] == '@');
    std::unique_ptr<ItemText> text;
    try {
        text = ItemText::Read(fromElsewhere ? whole : Argument(item));
    } catch (const BadSourceArgument& error) {
        return BadItem(run, "%s", {std::string(error.what())});
    } catch (const host::Error& error) {
        return UnreadableSource(run, error);
    }
    if (!text) return Next::Leave;  // stopped while the text was awaited
    return KeysToTarget(run, [&](KeyWatch& watch) { SendText(*text, true, &watch); });
}

// "@PATH", "@-": the runes there take the item's place, run as if they had
// been given here. Not written to the command window: its items are.
Next ItemRunes(Run& run, const std::string& item) {
    const int depth = run.depth[run.at];
    if (depth >= kDeepestRunes)
        return BadItem(run, "\"%s\": runes files name each other more than %s deep",
                       {item, std::to_string(kDeepestRunes)});
    std::optional<std::vector<std::string>> runes;
    try {
        runes = ReadRunes(utf8::From(item, 1));
    } catch (const BadSourceArgument& error) {
        return BadItem(run, "%s", {std::string(error.what())});
    } catch (const host::Error& error) {
        return UnreadableSource(run, error);
    }
    if (!runes) return Next::Leave;  // stopped while the runes were awaited
    const auto after = static_cast<std::ptrdiff_t>(run.at + 1);
    run.items.insert(run.items.begin() + after, runes->begin(), runes->end());
    run.depth.insert(run.depth.begin() + after, runes->size(), depth + 1);
    return Next::NextItem;
}

// "ocLAYOUT", "oc-": console mode on the guest layout named, or off.
Next OptionConsole(Run& run, const std::string& item) {
    const std::string name = utf8::From(item, 2);
    if (name == "-") {
        ConsoleLayout = nullptr;
        return Next::NextItem;
    }
    const layouts::LayoutTable* layout = layouts::FindLayout(name);
    if (layout == nullptr)
        return BadItem(run, "\"%s\"? no keyboard layout is named \"%s\" (xkb's names: ocus, ocde, ocfr, ocgb...)",
                       {item, name});
    if (const std::string why = host::system().PhysicalKeysUnavailable(); !why.empty()) {
        // Not malformed: this back end cannot do it.
        NoteFailure(host::ExitStatus::Failed);
        return BadItem(run, "\"%s\": console mode sends keys by their place, and %s", {item, why});
    }
    ConsoleLayout = layout;
    return Next::NextItem;
}

Next ItemOption(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    const char32_t sign = CharAtIndex(item, 3);
    switch (CharAtIndex(item, 2)) {
        case U'c':
            return OptionConsole(run, item);
        case U's':
            if (sign == U'+' || sign == U'-')
                FixCase = sign == U'+';
            else
                BadOption(run, item);
            break;
        case U't':
            if (sign == U'+' || sign == U'-')
                run.form.Window().SetFormStyle(sign == U'+' ? host::FormStyle::StayOnTop
                                                           : host::FormStyle::Normal);
            else
                BadOption(run, item);
            break;
        case U'w':
            KeyDelay = ParseIntLoose(Argument(item, 2));
            break;
        case U'g':
            if (sign == U'+' || sign == U'-')
                FocusGuard = sign == U'+';
            else
                BadOption(run, item);
            break;
        case U'b':
            if (sign == U'+' || sign == U'-')
                ShowBoxes = sign == U'+';
            else
                BadOption(run, item);
            break;
        case U'u':
            if (sign == U'+' || sign == U'-')
                RefuseGuess = sign == U'+';
            else
                BadOption(run, item);
            break;
        default:
            BadOption(run, item);
    }
    return Next::NextItem;
}

Next ItemRestore(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    if (run.send) {
        const std::string target = Target(run);
        if (!appRestoreContains(target)) {
            NoteFailure(ActivationFailure());
            run.form.ReportError("couldn't appRestoreContains(%s)", {target});
        }
    }
    return Next::NextItem;
}

Next ItemWait(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    if (run.send) WaitMs(host::StrToInt(Argument(item)));
    return Next::NextItem;
}

// Waits while the target is still there, re-activating it every tick of 500 ms.
Next ItemWaitGone(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    // Two ticks a second. In 64 bits: a limit of 2147484 s and more must not
    // wrap round to no limit at all.
    const std::int64_t seconds = ParseIntLooseSaturated(Argument(item));
    constexpr std::int64_t kLongest = std::int64_t{1} << 40;  // far beyond any run
    const std::int64_t limited = seconds > kLongest ? kLongest : seconds;
    std::int64_t ticks = limited > 0 ? limited * 2 : 0;
    if (!run.send) return Next::NextItem;
    const std::string target = Target(run);
    // A target that stops answering makes each tick's activation wait out its
    // timeout, so the limit is kept on the clock as well as in ticks.
    const std::uint64_t limitMs = limited > 0 ? static_cast<std::uint64_t>(limited) * 1000u : 0;
    std::uint64_t elapsedMs = 0;
    std::uint32_t last = host::system().timeGetTime();
    for (;;) {
        // Inside another wait a WaitMs returns at once: a tick that did, with
        // nothing else between activations, would spin. It waits all the same.
        if (WaitBusy)
            WaitMsEvenIfBusy(500);
        else
            WaitMs(500);
        if (!RunMayGoOn()) break;
        // A window that is there but does not answer is not gone.
        if (!AppActivateContains(target) && FoundWindow == 0) break;
        if (CountDown(ticks)) break;
        if (StopRequested) break;
        const std::uint32_t now = host::system().timeGetTime();
        elapsedMs += now - last;  // each step is short: the 32-bit clock cannot wrap within it
        last = now;
        if (limitMs != 0 && elapsedMs >= limitMs) break;
    }
    return Next::NextItem;
}

struct ItemKind {
    char letter;
    Next (*run)(Run&, const std::string&);
};

constexpr ItemKind kItemKinds[] = {
    {'a', ItemActivate}, {'d', ItemDontClose}, {'k', ItemKeys},     {'m', ItemMatch},
    {'o', ItemOption},   {'r', ItemRestore},   {'w', ItemWait},     {'z', ItemWaitGone},
    {'t', ItemTypeText}, {'@', ItemRunes},
};

const ItemKind* FindItemKind(char letter) {
    for (const ItemKind& kind : kItemKinds)
        if (kind.letter == letter) return &kind;
    return nullptr;
}

}  // namespace

void TForm1::RunCommands(const std::vector<std::string>& items, bool send) {
    if (send && items.empty()) {
        DontClose = true;
        NoteFailure(host::ExitStatus::Malformed);
        ReportError("no commands!");
        return;
    }
    Run run{*this, send, false, false, items, std::vector<int>(items.size(), 0)};
    EditKeys().SetText("");
    for (std::size_t k = 0; k < run.items.size(); ++k) {
        const std::string item = run.items[k];  // a copy: "@" items add to the list
        run.at = k;
        LogLine(item);
        // An empty item has no first character and names no command.
        const ItemKind* kind = item.empty() ? nullptr : FindItemKind(item.front());
        if (kind == nullptr) {
            if (ShowBoxes) DontClose = true;  // with boxes off, nobody is there to read it
            NoteFailure(host::ExitStatus::Malformed);
            ReportError("no command in \"%s\"", {item});
            return;
        }
        run.lastItem = k + 1 == run.items.size();
        Next next = Next::NextItem;
        try {
            next = kind->run(run, item);
        } catch (const TargetError& error) {
            // Not "no such window": nobody could look, a guess was refused,
            // a criterion cannot be used. Said aloud even after "a?", which
            // keeps quiet only about a window that is not there.
            NoteFailure(error.status());
            ReportError("%s", {std::string(error.what())});
            for (const std::string& line : error.details()) {
                LogLine("    " + line);
                ReportToStandardError("    " + line);
            }
            next = Next::EndRun;
        }
        if (!RunMayGoOn()) {
            // The window was closed during the item: the run stops here, and
            // did not do all it was asked.
            NoteFailure(host::ExitStatus::Stopped);
            return;
        }
        if (next == Next::Leave) return;
        if (next == Next::EndRun) break;
    }
    LogLine("(vrisksend done)");
    if (!send && !items.empty()) LogLine("-------------(not-sent preview above)-----------------");
}

}  // namespace vrisk
