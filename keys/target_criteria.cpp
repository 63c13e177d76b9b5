// The target's criteria ("m" items) and what the desktop tells of a window.

#include "keys/target_criteria.h"

#include <algorithm>
#include <cstdio>

// GCC 12 takes a moved std::function inside <regex> for uninitialised when
// it inlines deeply (the sanitizer build): a false alarm in the library.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "host/system.h"
#include "host/utf8.h"
#include "keys/sendkeys.h"

namespace vrisk {

// The process-wide criteria that FindTargetWindow and SearchEveryWindow read, and that Add fills
// one "m" item at a time.
TargetCriteria Criteria;

// Defined only in this file, so the header needs no <regex>; the header reaches it only through a
// pointer to const.
struct TargetCriteria::Pattern {
    std::regex regex;
};

namespace {

// Titles are searched on their first 259 characters, as by title.
constexpr std::size_t kTitleLimit = 259;

// Lowers ASCII letters only; every other byte, including each UTF-8 byte, passes unchanged, so "É"
// matches only "É".
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length check rejects names of different sizes before std::equal could read past b; "GEdit"
// and "gedit" match, "gedit" and "gedit2" do not.
bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

// Each such error quotes the whole item, as in "mq": not a criterion (mp, mx, mi or mr), and
// carries the Malformed status.
[[noreturn]] void Malformed(const std::string& item, const std::string& why) {
    throw TargetError(host::ExitStatus::Malformed, "\"" + item + "\": " + why);
}

// Refuses, at Add time, a criterion the back end cannot check, so HeldBy never has to judge a fact
// the host cannot read; the back end is named when BackendName gives a name.
void NeedFact(const std::string& item, host::System::WindowFact fact, const char* what) {
    if (host::system().CanTell(fact)) return;
    const std::string& name = host::BackendName();
    throw TargetError(host::ExitStatus::Failed, "\"" + item + "\": " +
                                                    (name.empty() ? std::string("this desktop's back end")
                                                                  : "the " + name + " back end") +
                                                    " cannot tell a window's " + what);
}

// Only 1 to 10 ASCII digits get to std::stoull, so the conversion cannot throw; 0 and anything
// above 4294967295, such as "9999999999", are refused.
std::uint32_t ProcessIdOf(const std::string& item, const std::string& digits) {
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        Malformed(item, "not a process id");
    const unsigned long long value = std::stoull(digits);
    if (value == 0 || value > 0xFFFFFFFFull) Malformed(item, "not a process id");
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Asks the host for every fact on each call; focused needs a nonzero window equal to foreground,
// so the default foreground of 0 leaves it false.
WindowFacts FactsOf(WindowId window, WindowId foreground) {
    host::System& sys = host::system();
    WindowFacts facts;
    facts.id = window;
    facts.title = sys.GetWindowTextW(window);
    facts.process = sys.ProcessIdOf(window);
    facts.program = sys.ProgramNamesOf(window);
    facts.executable = sys.ExecutableOf(window);
    facts.focused = window != 0 && window == foreground;
    return facts;
}

// Gives a line such as 0x0000abcd  pid 4711  program gedit,Gedit  "Untitled"; a pid of 0 or an
// empty program list shows as "?", and %08llx only pads, so wider ids print in full.
std::string DescribeWindow(const WindowFacts& facts) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%08llx", static_cast<unsigned long long>(facts.id));
    std::string line = id;
    line += "  pid " + (facts.process != 0 ? std::to_string(facts.process) : std::string("?"));
    std::string program;
    for (const std::string& name : facts.program) program += (program.empty() ? "" : ",") + name;
    line += "  program " + (program.empty() ? std::string("?") : program);
    line += "  \"" + facts.title + "\"";
    return line;
}

void TargetCriteria::Add(const std::string& item) {
    // item[0] is not checked here. item[1] picks the kind, and the rest is cut to 255 characters;
    // an item under three characters gives an empty value, so "mp" is refused as naming no
    // program.
    const char kind = item.size() > 1 ? item[1] : '\0';
    const std::string value = utf8::Prefix(item.size() > 2 ? item.substr(2) : std::string(), 255);
    switch (kind) {
        case 'p':
            if (value.empty()) Malformed(item, "names no program");
            // The value is checked before the back end, here and for 'x' and 'i', so a malformed
            // item is reported as Malformed even where the back end could not tell the fact.
            NeedFact(item, host::System::WindowFact::Program, "program");
            programs_.push_back(value);
            break;
        case 'x':
            if (value.empty()) Malformed(item, "names no executable");
            NeedFact(item, host::System::WindowFact::Executable, "executable");
            executables_.push_back(value);
            break;
        case 'i':
            processes_.push_back(ProcessIdOf(item, value));
            NeedFact(item, host::System::WindowFact::ProcessId, "process id");
            break;
        case 'r':
            if (value.empty()) Malformed(item, "an empty pattern");
            try {
                // Compiled once, here; a bad pattern such as "mr(" becomes a Malformed error
                // carrying the library's message.
                patterns_.push_back(std::make_shared<const Pattern>(Pattern{std::regex(value, std::regex::ECMAScript)}));
            } catch (const std::regex_error& error) {
                Malformed(item, std::string("not a regular expression: ") + error.what());
            }
            break;
        default:
            Malformed(item, "not a criterion (mp, mx, mi or mr)");
    }
    // Only reached once the criterion is stored, because every refusal throws; Described therefore
    // lists exactly the accepted items.
    items_.push_back(item);
}

// Assigning a fresh object empties every list at once; a pattern still held by a copy lives on
// through its shared_ptr.
void TargetCriteria::Clear() { *this = TargetCriteria{}; }

// Every criterion must hold. Title patterns come first because they need no host call, and each
// other fact is asked of the host at most once, only when some criterion needs it.
bool TargetCriteria::HeldBy(WindowId window, const std::string& title) const {
    host::System& sys = host::system();
    for (const auto& pattern : patterns_) {
        try {
            // Matching can throw too, not only compiling; that becomes a Failed error quoting the
            // title cut to kTitleLimit.
            if (!std::regex_search(title, pattern->regex)) return false;
        } catch (const std::regex_error& error) {
            throw TargetError(host::ExitStatus::Failed,
                              "a title pattern could not be matched against \"" +
                                  utf8::Prefix(title, kTitleLimit) + "\": " + error.what());
        }
    }
    if (!processes_.empty()) {
        const std::uint32_t process = sys.ProcessIdOf(window);
        // Every listed id must equal the window's single id, so two different "mi" items can never
        // both hold.
        for (const std::uint32_t wanted : processes_)
            if (process != wanted) return false;
    }
    if (!executables_.empty()) {
        const std::string executable = sys.ExecutableOf(window);
        for (const std::string& wanted : executables_)
            if (executable.empty() || !SameIgnoringAsciiCase(executable, wanted)) return false;
    }
    if (!programs_.empty()) {
        const std::vector<std::string> names = sys.ProgramNamesOf(window);
        // Each wanted program needs only one of the window's names: names {"gedit","Gedit"} meet
        // both "mpGEDIT" and "mpgedit".
        for (const std::string& wanted : programs_)
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& name) { return SameIgnoringAsciiCase(name, wanted); }))
                return false;
    }
    return true;
}

// The accepted items in Add order, which RefuseTheGuess appends after the name; empty when there
// are no criteria.
std::string TargetCriteria::Described() const {
    std::string text;
    for (const std::string& item : items_) text += " " + item;
    return text;
}

}  // namespace vrisk
