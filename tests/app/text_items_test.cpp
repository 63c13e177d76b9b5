// Typing what the run is given: "t" items from the item, standard input or a
// file, each character as itself; runes from a file or standard input ("@").

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "host/input_files.h"
#include "host/sim/sim_input_files.h"
#include "support/wait.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using Lines = std::vector<std::string>;

// Fixture for runs that type text: it builds a simulated set of input files on the desktop,
// installs it as the host's input files so that "t-", "t@" and "@" items read from it, and adds a
// window titled "Target" for the items to activate.
class TextItems : public testing::AppTest {
protected:
    // files is built from desktop, which belongs to the base fixture and so already exists here;
    // the host keeps only the address given to SetInputFiles.
    TextItems() : files(desktop) {
        host::SetInputFiles(&files);
        target = AddTarget("Target");
    }
    // The destructor body runs before the files member is destroyed, so the host never holds a
    // pointer to a dead object between tests.
    ~TextItems() override { host::SetInputFiles(nullptr); }

    // The log lines of the runs, after the usage text.
    Lines ErrorLines() {
        Lines lines;
        for (const std::string& line : LogLines())
            if (line.find("  ERROR:") != std::string::npos) lines.push_back(line);
        return lines;
    }
    // A go run of `args` with boxes off, to its end.
    void Go(const std::string& args) {
        // "ob-" turns boxes off so that no error waits for a click, and app.Run() returns only
        // once the run has ended; tests then check standard error, the trace and the form.
        Launch("go ob- " + args);
        app.Run();
    }

public:
    // Tests fill in the standard input and files here before sending, and can hook its onRewind to
    // change a file between reads.
    sim::SimInputFiles files;

protected:
    // Id of the window named "Target", used to look up its activations.
    WindowId target = 0;
};

// --- one text, three ways to give it ---

enum class Source { Item, StandardInput, File };

// Used in SCOPED_TRACE so that a failure shows which source gave the text; the final return only
// covers a value outside the enum.
std::string SourceName(Source source) {
    switch (source) {
        case Source::Item: return "the item";
        case Source::StandardInput: return "standard input";
        case Source::File: return "a file";
    }
    return "";
}

// The "t" item that gives `text` from `source`, written for the command window.
std::string TextItem(sim::SimInputFiles& files, Source source, const std::string& text) {
    // A quote inside the item is written twice. For example, the text say "hi" becomes the item
    // "tsay ""hi""" with its own closing quote after it.
    switch (source) {
        case Source::Item: {
            std::string item = "\"t";
            for (const char c : text) item += c == '"' ? std::string("\"\"") : std::string(1, c);
            return item + '"';
        }
        // The whole text is one piece of standard input, and "t-" reads it.
        case Source::StandardInput:
            files.SetStandardInput({text});
            return "t-";
        // Every call writes the same path, so each iteration types only the text it has just set.
        case Source::File:
            files.SetFile("/home/u/text.txt", text);
            return "t@/home/u/text.txt";
    }
    return "";
}

struct TextCase {
    const char* name;
    std::string text;
    // Expected Trace() output; an empty string means that no key event is sent.
    const char* keys;  // on the simulated US layout
};

// gtest prints a parameter through a PrintTo found by argument lookup; printing only the name
// keeps raw bytes out of the test names and messages.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TypedAsItIs : public TextItems, public ::testing::WithParamInterface<TextCase> {};

// The same expected keys for all three sources show that the way the text is given never changes
// what is typed.
TEST_P(TypedAsItIs, FromTheItemStandardInputOrAFile) {
    const TextCase& c = GetParam();
    CreateWindowOnly();
    for (const Source source : {Source::Item, Source::StandardInput, Source::File}) {
        SCOPED_TRACE(SourceName(source));
        // Each source starts from a fresh run state and an empty record, so Trace() and ErrorSeen
        // reflect this source alone.
        ResetRunState();
        desktop.ClearRecords();
        SendIt("aTarget " + TextItem(files, source, c.text));
        EXPECT_EQ(Trace(), c.keys);
        EXPECT_FALSE(ErrorSeen);
    }
}

// A "\r\n" pair is one Enter and a lone "\r" another, so "a\r\nb\rc" gives two Enters. Only the
// "A" of "Ab" is wrapped in Shift. A byte order mark at the start types nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedAsItIs,
    ::testing::Values(
        TextCase{"no character has a meaning", "1+1=2 {ok}",
                 "1+ 1- Shift+ 0xBB+ 0xBB- Shift- 1+ 1- 0xBB+ 0xBB- 2+ 2- Space+ Space- Shift+ 0xDB+ 0xDB- Shift- "
                 "O+ O- K+ K- Shift+ 0xDD+ 0xDD- Shift-"},
        TextCase{"nor prefixes, groups or Enter's sign", "~^%@$(x)",
                 "Shift+ 0xC0+ 0xC0- Shift- Shift+ 6+ 6- Shift- Shift+ 5+ 5- Shift- Shift+ 2+ 2- Shift- "
                 "Shift+ 4+ 4- Shift- Shift+ 9+ 9- Shift- X+ X- Shift+ 0+ 0- Shift-"},
        TextCase{"a quote", "say \"hi\"", "S+ S- A+ A- Y+ Y- Space+ Space- Shift+ 0xDE+ 0xDE- Shift- H+ H- I+ I- "
                                          "Shift+ 0xDE+ 0xDE- Shift-"},
        TextCase{"a line feed is Enter", "a\nb", "A+ A- Enter+ Enter- B+ B-"},
        TextCase{"carriage return and line feed are one line break, a carriage return alone another", "a\r\nb\rc",
                 "A+ A- Enter+ Enter- B+ B- Enter+ Enter- C+ C-"},
        TextCase{"empty lines", "\n\n", "Enter+ Enter- Enter+ Enter-"},
        TextCase{"a tab is Tab", "a\tb", "A+ A- Tab+ Tab- B+ B-"},
        TextCase{"capitals with Shift for themselves alone", "Ab", "Shift+ A+ A- Shift- B+ B-"},
        TextCase{"characters the layout lacks as themselves", "é€😀",
                 "U+00E9+ U+00E9- U+20AC+ U+20AC- U+1F600+ U+1F600-"},
        TextCase{"a byte order mark at the start is no character", "\xEF\xBB\xBFok", "O+ O- K+ K-"},
        TextCase{"nothing", "", ""}));

// --- what is not text: an error before anything is typed ---

struct FaultCase {
    const char* name;
    std::string text;
    const char* fault;  // after "<what>: "
    // false only for NUL, which the item form cannot carry, so that case is tried from standard
    // input and a file only.
    bool itemToo;       // the command window can hold it (no NUL)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class NotText : public TextItems, public ::testing::WithParamInterface<FaultCase> {};

// The whole text is checked before anything happens. The "kz" after it is never typed, the target
// is never brought to the foreground, and the last standard error line names the source and the
// offset.
TEST_P(NotText, IsAnErrorNamingTheOffsetBeforeAnythingIsTyped) {
    const FaultCase& c = GetParam();
    CreateWindowOnly();
    for (const Source source : {Source::Item, Source::StandardInput, Source::File}) {
        // A NUL cannot be written into the command window, so the item form is skipped for that
        // case.
        if (source == Source::Item && !c.itemToo) continue;
        SCOPED_TRACE(SourceName(source));
        ResetRunState();
        desktop.ClearRecords();
        app.ClearBoxes();
        // With "ob-" first the fault goes to standard error and no box waits; a "kz" that typed
        // nothing shows the run stopped at the text.
        SendIt("ob- aTarget " + TextItem(files, source, c.text) + " kz");
        const std::string what = source == Source::Item ? "the item's text"
                                 : source == Source::StandardInput ? "standard input"
                                                                   : "/home/u/text.txt";
        const std::string message = what + ": " + c.fault + "; nothing of it was typed";
        EXPECT_EQ(Trace(), "") << "nothing typed, not even the later item";
        EXPECT_TRUE(ActivationTimes(sim::ActivationKind::SetForeground, target).empty())
            << "the text is checked before the target is activated";
        ASSERT_FALSE(desktop.StandardError().empty());
        EXPECT_EQ(desktop.StandardError().back(), "vrisk: " + message);
        EXPECT_TRUE(ErrorSeen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NotText,
    ::testing::Values(
        FaultCase{"a lone continuation byte", "ab\x80" "cd", "invalid UTF-8 at byte offset 2 (line 1)", true},
        FaultCase{"a character cut off at the end", "ab\xC3",
                  "invalid UTF-8 (a character cut off at the end) at byte offset 2 (line 1)", true},
        FaultCase{"an overlong form", "\xC0\xAF", "invalid UTF-8 at byte offset 0 (line 1)", true},
        FaultCase{"a surrogate", "x\xED\xA0\x80", "invalid UTF-8 at byte offset 1 (line 1)", true},
        FaultCase{"on a later line", "one\ntwo\n\xFF", "invalid UTF-8 at byte offset 8 (line 3)", true},
        FaultCase{"Escape would press Escape", "a\x1b[0m", "U+001B, a control character, at byte offset 1 (line 1)",
                  true},
        FaultCase{"Delete", "a\x7f", "U+007F, a control character, at byte offset 1 (line 1)", true},
        FaultCase{"NUL", std::string("a\0b", 3), "U+0000, a control character, at byte offset 1 (line 1)", false}));

// --- no cut, pieces, a file that changes ---

TEST_F(TextItems, TextsFromStandardInputOrAFileAreNotCutAndTheItemsOwnIs) {
    // The same 300 characters come from standard input, a file and the item itself.
    const std::string long300(300, 'a');
    CreateWindowOnly();
    files.SetStandardInput({long300});
    files.SetFile("long.txt", long300);
    SendIt("ow0 aTarget t- t@long.txt t" + long300);
    // Each character is one down and one up event. The item's own text is cut to 255 characters
    // while the other two are typed in full: 2 × (300 + 300 + 255) = 1710 events.
    EXPECT_EQ(desktop.KeyEvents().size(), 2u * (300 + 300 + 255));
}

TEST_F(TextItems, StandardInputInPiecesThatCutCharactersIsTypedOnceItHasEnded) {
    // 3000 "é" are 6000 bytes; 3-byte pieces give 2000 pieces, and every other piece ends halfway
    // through a character.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "é";
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += 3) pieces.push_back(text.substr(at, 3));
    // With the 1 passed here, the first key event must come no earlier than time 1999
    // (pieces.size() − 1), the point this test takes as the end of the text.
    files.SetStandardInput(pieces, 1);
    CreateWindowOnly();
    SendIt("ow0 aTarget t-");
    // 3000 characters at 2 events each; every event is "é", so no character that was split across
    // pieces comes out broken.
    ASSERT_EQ(desktop.KeyEvents().size(), 6000u);
    for (const sim::KeyEvent& e : desktop.KeyEvents()) ASSERT_EQ(e.unicode, U'é');
    EXPECT_GE(desktop.KeyEvents().front().time, pieces.size() - 1) << "nothing is typed before the text has ended";
}

TEST_F(TextItems, AFileIsTypedAsItIsReadAgainAndAFaultFoundThenStopsIt) {
    const std::string good(5000, 'x');
    files.SetFile("notes.txt", good);
    int rewinds = 0;  // once before it is checked, once before it is typed
    // The file is read twice. On the second read the text gains a bad byte after its 5000 "x", so
    // the fault appears only while typing, at offset 5000.
    files.onRewind = [&](const std::string& path) {
        if (++rewinds == 2) files.SetFile(path, good + "\xFF");
    };
    CreateWindowOnly();
    SendIt("ow0 aTarget t@notes.txt");
    // A fault found while typing is reported as an exception, not as a check error, and the
    // message says how far typing went.
    ASSERT_EQ(ExceptionReports().size(), 1u);
    EXPECT_EQ(ExceptionReports()[0],
              "notes.txt: invalid UTF-8 at byte offset 5000 (line 1); it changed after it was read, and was typed "
              "up to there");
    // What was read before the fault was typed, and no key is left down.
    EXPECT_GT(desktop.KeyEvents().size(), 0u);
    // An even count with a key-up last means every key that went down was let go before the stop.
    EXPECT_EQ(desktop.KeyEvents().size() % 2, 0u);
    EXPECT_TRUE(desktop.KeyEvents().back().flags & host::kKeyEventUp);
}

// --- where the text comes from ---

struct SourceFault {
    const char* name;
    const char* items;
    const char* message;
};

void PrintTo(const SourceFault& c, std::ostream* os) { *os << c.name; }

class Sources : public TextItems, public ::testing::WithParamInterface<SourceFault> {};

// Standard input holds "a" and runes.txt holds "t-", so "@- @runes.txt" reads standard input a
// second time from inside the file. Each fault must be the only standard error line, and the run
// must end before "kz" is typed.
TEST_P(Sources, ThatGiveNoTextEndTheRunWithTheirReason) {
    const SourceFault& c = GetParam();
    files.SetStandardInput({"a"});
    files.SetFile("runes.txt", "t-");
    Go(std::string("aTarget ") + c.items + " kz");
    EXPECT_EQ(desktop.StandardError(), Lines{std::string("vrisk: ") + c.message});
    EXPECT_EQ(Trace().find("Z+"), std::string::npos) << "the run ended there";
    // The form is closed: the go run ended by itself.
    EXPECT_TRUE(Form().Closed());
}

// "t-5" is refused rather than typed as "-5", because "t-" alone is the way to read standard
// input.
INSTANTIATE_TEST_SUITE_P(
    Faults, Sources,
    ::testing::Values(
        SourceFault{"standard input is read once", "t- t-",
                    "standard input was read already, by an earlier \"t-\" or \"@-\": it is read once"},
        SourceFault{"by runes too", "@- @runes.txt",
                    "standard input was read already, by an earlier \"t-\" or \"@-\": it is read once"},
        SourceFault{"no such file", "t@/nope", "cannot open /nope: No such file or directory"},
        SourceFault{"no file named", "t@", "t@ names no file: t@PATH types the file at PATH"},
        SourceFault{"a text that starts with - is typed with k", "t-5",
                    "a text that starts with \"-\" is typed with a k item: t- alone reads standard input"}));

// With no standard input at all, "t-" is an error and nothing is typed.
TEST_F(TextItems, NoStandardInputIsAnError) {
    files.SetNoStandardInput();
    Go("aTarget t-");
    EXPECT_EQ(desktop.StandardError(), Lines{"vrisk: there is no standard input"});
    EXPECT_EQ(Trace(), "");
}

// The "abc" that did come is not typed, since text is typed only after its source has ended. The
// clock staying under 61000 shows the wait gave up after the 60 s of silence.
TEST_F(TextItems, StandardInputThatNeverEndsIsGivenUpAfterAMinuteOfSilence) {
    files.SetStandardInput({"abc"}, 0, false);
    Go("aTarget t-");
    EXPECT_EQ(desktop.StandardError(), Lines{"vrisk: standard input gave nothing for 60 s and did not end"});
    EXPECT_EQ(Trace(), "");
    EXPECT_LT(desktop.Now(), 61000u);
}

// A close posted at 1000 ms stops the wait for standard input: the exit status is 8 and the clock
// stays under 1100 rather than running on to 60 s.
TEST_F(TextItems, AStopWhileStandardInputIsAwaitedEndsTheRunAtOnceWithNothingTyped) {
    files.SetStandardInput({"abc"}, 0, false);
    desktop.Post([&] { Form().PostClose(); }, 1000);
    EXPECT_EQ(RunProgramWith("go aTarget t-"), 8);  // stopped
    EXPECT_LT(desktop.Now(), 1100u);
    EXPECT_EQ(Trace(), "");
}

// A preview takes nothing from standard input and shows the items just as written.
TEST_F(TextItems, APreviewReadsNoText) {
    Start("aTarget t-");
    EXPECT_EQ(files.StandardInputTaken(), 0);
    EXPECT_EQ(Form().Commands().Text(), "aTarget t-");
}

// --- runes from a file ---

TEST_F(TextItems, RunesFromAFileRunAsIfGivenThereWithCommentLinesLeftOut) {
    // The file has a CRLF line end, a comment line, an indented comment line and a quoted item
    // spanning two lines. A "#" inside the quotes is text, typed as Shift+3, and the line feed
    // inside them is typed as Enter.
    files.SetFile("save.runes",
                  "# Save, then type a note\r\n"
                  "aTarget\n"
                  "   # an indented comment\n"
                  "k1,k2 \"k3 4\"\n"
                  "\"tone\n"
                  "# inside quotes: text\"\n");
    Go("ow0 @save.runes");
    EXPECT_EQ(Trace(), "1+ 1- 2+ 2- 3+ 3- Space+ Space- 4+ 4- O+ O- N+ N- E+ E- Enter+ Enter- Shift+ 3+ 3- Shift- "
                       "Space+ Space- I+ I- N+ N- S+ S- I+ I- D+ D- E+ E- Space+ Space- Q+ Q- U+ U- O+ O- T+ T- "
                       "E+ E- S+ S- Shift+ 0xBA+ 0xBA- Shift- Space+ Space- T+ T- E+ E- X+ X- T+ T-");
    // The log lists each item as it ran. "k1,k2" gave two items, and the quoted item is one text
    // with its line feed kept.
    EXPECT_EQ(RunLog(), (Lines{"ob-", "ow0", "@save.runes", "aTarget", "k1", "k2", "k3 4",
                               "tone\n# inside quotes: text", "(vrisksend done)"}));
    // The command window gets the items of the file, not the "@save.runes" item.
    EXPECT_EQ(Form().Commands().Text(), "ob- ow0 aTarget k1 k2 \"k3 4\" \"tone\n# inside quotes: text\"")
        << "the command window runs the same items again";
    EXPECT_FALSE(ErrorSeen);
}

// "#" starts a comment only as the first thing on a line. Mid-line, "#2" is an item with no
// command; k1 before it has already been typed.
TEST_F(TextItems, ACommentIsAWholeLine) {
    files.SetFile("r", "aTarget k1 #2");
    Go("@r");
    EXPECT_EQ(desktop.StandardError(), Lines{"vrisk: no command in \"#2\""});
    EXPECT_EQ(Trace(), "1+ 1-");
}

// The items of each named file run where it is named, so the keys come out 1, 2, 3, 4 in order.
TEST_F(TextItems, RunesFromStandardInputAndRunesFilesThatNameOthers) {
    files.SetStandardInput({"aTarget k1 @b k4"});
    files.SetFile("b", "k2\n@c");
    files.SetFile("c", "k3");
    Go("ow0 @-");
    EXPECT_EQ(Trace(), "1+ 1- 2+ 2- 3+ 3- 4+ 4-");
    EXPECT_FALSE(ErrorSeen);
}

// Each level types k1 before naming itself again: 8 levels give 8 presses, or 16 events, then the
// error, and k2 is never typed.
TEST_F(TextItems, ARunesFileThatNamesItselfEndsEightDeep) {
    files.SetFile("loop", "k1 @loop");
    Go("ow0 aTarget @loop k2");
    EXPECT_EQ(desktop.StandardError(), Lines{"vrisk: \"@loop\": runes files name each other more than 8 deep"});
    EXPECT_EQ(desktop.KeyEvents().size(), 2u * 8);
}

TEST_F(TextItems, RunesThatCannotBeReadRunNoneOfThemNorTheItemsAfter) {
    files.SetFile("bad", "aTarget k1\n\xFF");
    CreateWindowOnly();
    SendIt("ob- ow0 @bad k2");
    SendIt("ob- ow0 @nope k2");
    EXPECT_EQ(desktop.StandardError(),
              (Lines{"vrisk: bad: invalid UTF-8 at byte offset 11 (line 2); no item of it was run",
                     "vrisk: cannot open nope: No such file or directory"}));
    EXPECT_EQ(Trace(), "");
}

// A preview puts the file's items into the command window and types nothing.
TEST_F(TextItems, APreviewShowsTheRunesOfAFile) {
    files.SetFile("r", "aTarget \"k1 2\"");
    Start("@r");
    EXPECT_EQ(Form().Commands().Text(), "aTarget \"k1 2\"");
    EXPECT_EQ(Trace(), "");
}

}  // namespace
}  // namespace vrisk
