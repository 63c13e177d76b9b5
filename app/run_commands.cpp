// The command list interpreter: one handler per kind of item, chosen by the
// item's first character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/keyboard_guard.h"
#include "app/main_form.h"
#include "app/run_state.h"
#include "host/str_to_int.h"
#include "host/toolkit.h"
#include "keys/sendkeys.h"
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
};

void AppendToCommandWindow(Run& run, const std::string& item) {
    host::Edit& keys = run.form.EditKeys();
    std::string text = keys.Text();
    if (run.separated) text += ' ';
    if (item.find(' ') != std::string::npos)
        text += '"' + item + '"';
    else
        text += item;
    keys.SetText(text);
    run.separated = true;
}

std::string Argument(const std::string& item) { return item.substr(1, kMaxArgument); }

std::string Target(Run& run) { return run.form.editwname().Text(); }

void BadOption(Run& run, const std::string& item) { run.form.ReportError("\"%s\"?", {item}); }

// True when a budget above zero has just run out; a budget of 0 or less never does.
bool CountDown(std::int32_t& ticks) {
    if (ticks <= 0) return false;
    --ticks;
    return ticks <= 0;
}

Next ItemActivate(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    std::string title = item.substr(1);
    bool now = false;
    if (CharAtIndex(item, 2) == '?') {
        QuietFail = true;
        title = title.substr(1);
        now = run.lastItem;
    } else if (CharAtIndex(item, 2) == '!') {
        title = title.substr(1);
        now = true;
    }
    const std::string target = title.substr(0, kMaxArgument);
    run.form.editwname().SetText(target);
    if (!now || AppActivateContains(target)) return Next::NextItem;

    ErrorSeen = true;
    if (QuietFail) {
        StopRequested = true;
        return Next::Leave;
    }
    run.form.ReportError("couldn't AppActivateContains(%s)", {target});
    return Next::EndRun;
}

Next ItemDontClose(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    DontClose = true;
    return Next::NextItem;
}

// Activation, and then the guard that the focus really went to the target, so
// keys never go to another program while the run reports success.
bool ActivateForKeys(const std::string& target) {
    return AppActivateContains(target) && WaitForTargetFocus(FoundWindow);
}

Next ItemKeys(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    if (!run.send) return Next::NextItem;
    const std::string target = Target(run);
    if (ActivateForKeys(target)) {
        SendKeys(Argument(item), true);
        return Next::NextItem;
    }
    ErrorSeen = true;
    if (QuietFail && !DontClose) {
        run.form.LogError("couldn't AppActivateContains(%s)", {target});
        StopRequested = true;
        run.form.Window().Close();  // the program ends once the run has returned
        return Next::Leave;
    }
    run.form.ReportError("couldn't AppActivateContains(%s)", {target});
    return Next::EndRun;
}

Next ItemOption(Run& run, const std::string& item) {
    AppendToCommandWindow(run, item);
    const char sign = CharAtIndex(item, 3);
    switch (CharAtIndex(item, 2)) {
        case 's':
            if (sign == '+' || sign == '-')
                FixCase = sign == '+';
            else
                BadOption(run, item);
            break;
        case 't':
            if (sign == '+' || sign == '-')
                run.form.Window().SetFormStyle(sign == '+' ? host::FormStyle::StayOnTop
                                                           : host::FormStyle::Normal);
            else
                BadOption(run, item);
            break;
        case 'w':
            KeyDelay = ParseIntLoose(item.substr(2, kMaxArgument));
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
        if (!appRestoreContains(target))
            run.form.ReportError("couldn't appRestoreContains(%s)", {target});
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
    // Two ticks a second, in wrapping 32-bit arithmetic.
    const auto ms = static_cast<std::uint32_t>(ParseIntLoose(Argument(item))) * 1000u;
    std::int32_t ticks = static_cast<std::int32_t>(ms) / 500;
    if (!run.send) return Next::NextItem;
    const std::string target = Target(run);
    for (;;) {
        // Inside another wait the tick's pause is skipped. Dispatch what is pending
        // all the same: otherwise a "z" with no limit in a nested run would never
        // see the window close, and the program would hang.
        const bool nested = WaitBusy;
        WaitMs(500);
        if (nested) host::application().ProcessMessages();
        if (!AppActivateContains(target)) break;
        if (CountDown(ticks)) break;
        if (StopRequested) break;
    }
    return Next::NextItem;
}

struct ItemKind {
    char letter;
    Next (*run)(Run&, const std::string&);
};

constexpr ItemKind kItemKinds[] = {
    {'a', ItemActivate}, {'d', ItemDontClose}, {'k', ItemKeys},     {'o', ItemOption},
    {'r', ItemRestore},  {'w', ItemWait},      {'z', ItemWaitGone},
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
        ReportError("no commands!");
        return;
    }
    Run run{*this, send, false, false};
    EditKeys().SetText("");
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string& item = items[k];
        LogLine(item);
        // An empty item has no first character and names no command.
        const ItemKind* kind = item.empty() ? nullptr : FindItemKind(item.front());
        if (kind == nullptr) {
            DontClose = true;
            ReportError("no command in \"%s\"", {item});
            return;
        }
        run.lastItem = k + 1 == items.size();
        const Next next = kind->run(run, item);
        if (next == Next::Leave) return;
        if (next == Next::EndRun) break;
    }
    LogLine("(vrisksend done)");
    if (!send && !items.empty()) LogLine("-------------(not-sent preview above)-----------------");
}

}  // namespace vrisk
