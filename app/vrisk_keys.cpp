// vrisk-keys: what would this key string, or this text, press? Runs the key
// sender on a simulated desktop with a keyboard layout of vrisk's and prints
// every key event, Unicode character event and box.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/text_sources.h"
#include "app/version.h"
#include "host/errors.h"
#include "host/input_files.h"
#include "host/layouts/layout_tables.h"
#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"

namespace {

// Printed for --help to standard output, and after a usage error to standard error.
constexpr const char* kUsage =
    "usage: vrisk-keys [--layout LAYOUT] [--console LAYOUT] [--no-fix-case] [--] KEYS\n"
    "       vrisk-keys [--layout LAYOUT] [--console LAYOUT] --text TEXT|-|@PATH\n"
    "       vrisk-keys --layouts | --help | -h | --version | -V\n"
    "\n"
    "Shows what vrisk would press for the key string KEYS (UTF-8), or for a t item's\n"
    "text, without sending anything: the keys are sent to a simulated desktop with\n"
    "a keyboard layout of vrisk's, and each thing that happens is printed on a line\n"
    "of its own:\n"
    "  down 0xHH [ext]     a key goes down (virtual key HH; ext: extended key)\n"
    "  up 0xHH [ext]       a key comes up\n"
    "  down U+HHHH         a character the layout has no key for goes as itself\n"
    "  up U+HHHH           (a Unicode character event), down and up\n"
    "  down scan 0xHH [ext] (evdev N)\n"
    "  up scan 0xHH [ext] (evdev N)\n"
    "                      console mode: a key by its place, with its scan code\n"
    "                      (ext: the E0 prefix) and its evdev code\n"
    "  box CAPTION: TEXT   a message box is shown (and answered OK)\n"
    "  error MESSAGE       the keys stopped with an error\n"
    "  result true|false   whether all of it was sent (last line)\n"
    "\n"
    "  --layout LAYOUT   the host's keyboard layout: us (the default) and de as\n"
    "                    Windows has them, or any other layout vrisk knows, by\n"
    "                    its xkb name (fr, gb, ...)\n"
    "  --console LAYOUT  console mode (ocLAYOUT): every key by its place on the\n"
    "                    guest's layout LAYOUT, whatever the host's layout is\n"
    "  --text TEXT       type TEXT as a t item does (every character as itself);\n"
    "                    - reads it from standard input, @PATH from a file\n"
    "  --no-fix-case     keep Shift on characters typed with Control or Alt held (os-)\n"
    "  --layouts         list the layouts vrisk knows\n"
    "  --                the next argument is KEYS even if it starts with -\n"
    "\n"
    "Exit status: what vrisk would end with for the same key string or text: 0\n"
    "when nothing went wrong, 2 when it is malformed (an unknown key name, No\n"
    "Close, a repeat count that is not one), 1 for a character the layout has no\n"
    "key for or a text that cannot be read; the first of them counts. 2 also for\n"
    "a usage error.\n"
    "Quote KEYS for the shell: vrisk-keys '$S@{F4}'\n";

// Standard input and files for --text, read as they come: a dry run on a
// terminal has nothing else to wait for.
class StdioStream final : public vrisk::host::InputStream {
public:
    // owned tells whether the stream closes the file and may rewind it: files it opened are owned,
    // standard input is not.
    StdioStream(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
    ~StdioStream() override {
        if (owned_) std::fclose(file_);
    }
    StdioStream(const StdioStream&) = delete;
    StdioStream& operator=(const StdioStream&) = delete;
    // The wait time is ignored: fread blocks until data or end, so Waiting is never returned.
    Status Read(char* buffer, std::size_t size, std::uint32_t, std::size_t& got) override {
        got = std::fread(buffer, 1, size, file_);
        if (got > 0) return Status::Data;
        // Zero bytes with the stream's error flag set is a read failure; otherwise zero bytes is
        // the end.
        if (std::ferror(file_)) throw vrisk::host::Error("cannot read: " + std::string(std::strerror(errno)));
        return Status::End;
    }
    // Only an owned file can be rewound; standard input, and a pipe opened by path whose fseek
    // fails, take ItemText::Read's read-once path.
    bool Rewind() override { return owned_ && std::fseek(file_, 0, SEEK_SET) == 0; }

private:
    std::FILE* file_;
    bool owned_;
};

class StdioFiles final : public vrisk::host::InputFiles {
public:
    std::unique_ptr<vrisk::host::InputStream> Open(const std::string& path) override {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        // A file that cannot be opened throws with the system's reason, which main prints as an
        // error line.
        if (file == nullptr) throw vrisk::host::Error("cannot open " + path + ": " + std::strerror(errno));
        return std::make_unique<StdioStream>(file, true);
    }
    std::unique_ptr<vrisk::host::InputStream> StandardInput() override {
        // Not owned, so it is neither closed nor rewound.
        return std::make_unique<StdioStream>(stdin, false);
    }
};

void ListLayouts() {
    // One line a layout, its name padded to eight columns, then the tables' source in parentheses.
    for (std::size_t i = 0; i < vrisk::layouts::kLayoutTableCount; ++i)
        std::printf("%-8s %s\n", vrisk::layouts::kLayoutTables[i].name, vrisk::layouts::kLayoutTables[i].description);
    std::printf("(%s)\n", vrisk::layouts::kLayoutSource);
}

void PrintTrace(const vrisk::sim::SimDesktop& desktop) {
    using Kind = vrisk::sim::TraceEntry::Kind;
    // Entries are printed in the order the simulated desktop recorded them.
    for (const auto& entry : desktop.Trace()) {
        switch (entry.kind) {
            // flags bit 2 marks a key coming up and bit 1 an extended key. A nonzero physical code
            // means console mode, a key by its place; else a nonzero unicode means a character
            // event; else a virtual key.
            case Kind::Key:
                if (entry.key.physical != 0)
                    std::printf("%s scan 0x%02X%s (evdev %u)\n", (entry.key.flags & 2u) ? "up" : "down",
                                static_cast<unsigned>(entry.key.scan), (entry.key.flags & 1u) ? " ext" : "",
                                static_cast<unsigned>(entry.key.physical));
                else if (entry.key.unicode != 0)
                    std::printf("%s U+%04X\n", (entry.key.flags & 2u) ? "up" : "down",
                                static_cast<unsigned>(entry.key.unicode));
                else
                    std::printf("%s 0x%02X%s\n", (entry.key.flags & 2u) ? "up" : "down",
                                static_cast<unsigned>(entry.key.vk), (entry.key.flags & 1u) ? " ext" : "");
                break;
            case Kind::Box:
                std::printf("box %s: %s\n", entry.box.caption.c_str(), entry.box.text.c_str());
                break;
        }
    }
}

// The status vrisk would end with: its first box's, else the error's (a
// repeat count or a text argument that is no such thing: malformed; a text
// that cannot be read or is no text: 1), else none. A string not sent whole
// for want of keys ("", a lone "{") is no failure of its own.
int StatusOfKeys(const vrisk::sim::SimDesktop& desktop, int errorStatus) {
    // Only the first box counts, its text turned into a status by StatusOfBox; when any box was
    // shown, the caught error's status is not used.
    if (!desktop.Boxes().empty()) return vrisk::host::StatusCode(vrisk::StatusOfBox(desktop.Boxes().front().text));
    return errorStatus;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults as vrisk runs: the us layout, case fixing on, no console mode.
    bool fixCase = true;
    vrisk::sim::Layout layout = vrisk::sim::Layout::Us;
    const vrisk::layouts::LayoutTable* tableLayout = nullptr;
    const vrisk::layouts::LayoutTable* console = nullptr;
    const char* keys = nullptr;
    const char* text = nullptr;
    bool optionsDone = false;
    // Looks a name up among vrisk's tables; on failure it prints why and gives nullptr, which the
    // caller ends with status 2.
    const auto layoutNamed = [&](const char* option, const char* name) -> const vrisk::layouts::LayoutTable* {
        const auto* table = vrisk::layouts::FindLayout(name);
        if (table == nullptr)
            std::fprintf(stderr, "vrisk-keys: %s: no layout is named '%s' (vrisk-keys --layouts lists them)\n", option,
                         name);
        return table;
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Options are heard only until "--" or the key string; after that every argument is
        // positional.
        if (!optionsDone && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!optionsDone && (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0)) {
            std::printf("vrisk-keys %s\n", vrisk::Version);
            return 0;
        }
        if (!optionsDone && std::strcmp(arg, "--layouts") == 0) {
            ListLayouts();
            return 0;
        }
        if (!optionsDone && std::strcmp(arg, "--layout") == 0) {
            // A missing name is taken as the empty string and goes through the same lookup as any
            // name.
            const char* name = i + 1 < argc ? argv[++i] : "";
            // Cleared first so that a later --layout us or de replaces an earlier table layout; us
            // and de use the simulator's own layouts, any other name a table.
            tableLayout = nullptr;
            if (std::strcmp(name, "us") == 0) {
                layout = vrisk::sim::Layout::Us;
            } else if (std::strcmp(name, "de") == 0) {
                layout = vrisk::sim::Layout::De;
            } else if ((tableLayout = layoutNamed("--layout", name)) == nullptr) {
                return 2;
            }
        } else if (!optionsDone && std::strcmp(arg, "--console") == 0) {
            if ((console = layoutNamed("--console", i + 1 < argc ? argv[++i] : "")) == nullptr) return 2;
        } else if (!optionsDone && std::strcmp(arg, "--text") == 0) {
            // --text needs a value and cannot follow a key string; a key string after --text is
            // refused further down.
            if (i + 1 >= argc || keys != nullptr) {
                std::fprintf(stderr, "vrisk-keys: --text takes one text, and no key string besides\n%s", kUsage);
                return 2;
            }
            text = argv[++i];
        } else if (!optionsDone && std::strcmp(arg, "--no-fix-case") == 0) {
            fixCase = false;
        } else if (!optionsDone && std::strcmp(arg, "--") == 0) {
            optionsDone = true;
        } else if (!optionsDone && arg[0] == '-' && arg[1] == '-') {
            std::fprintf(stderr, "vrisk-keys: unknown option %s\n%s", arg, kUsage);
            return 2;
        } else if (keys == nullptr && text == nullptr) {
            keys = arg;
            optionsDone = true;
        } else {
            std::fprintf(stderr, "vrisk-keys: one key string or one --text only\n%s", kUsage);
            return 2;
        }
    }
    // Nothing to show is a usage error.
    if (keys == nullptr && text == nullptr) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    vrisk::sim::SimDesktop desktop;
    vrisk::sim::SimApplication app(desktop);
    StdioFiles files;
    // The simulated desktop, its application and the stdio files become the host before any key is
    // sent; they live until main returns.
    vrisk::host::SetSystem(&desktop);
    vrisk::host::SetApplication(&app);
    vrisk::host::SetInputFiles(&files);
    desktop.SetLayout(layout);
    if (tableLayout != nullptr) desktop.SetLayoutTable(*tableLayout);
    // Written to the key sender's process-wide settings, which SendKeys and SendText read.
    vrisk::FixCase = fixCase;
    vrisk::ConsoleLayout = console;

    bool result = false;
    std::string error;
    int errorStatus = 0;
    try {
        // SendText gives no result of its own, so a text counts as sent when nothing threw.
        if (text != nullptr) {
            // Read and checked whole first, as a t item does: nothing is typed of a text that is not one.
            const auto whole = vrisk::ItemText::Read(text);
            vrisk::SendText(*whole, true);
            result = true;
        } else {
            result = vrisk::SendKeys(keys, true);
        }
    } catch (const vrisk::host::Error& e) {
        error = e.what();
        // A conversion error or a source argument that names nothing is malformed, status 2; any
        // other host error, such as an unreadable file, fails with 1.
        const bool malformed = dynamic_cast<const vrisk::host::ConvertError*>(&e) != nullptr ||
                               dynamic_cast<const vrisk::BadSourceArgument*>(&e) != nullptr;
        errorStatus = vrisk::host::StatusCode(malformed ? vrisk::host::ExitStatus::Malformed
                                                        : vrisk::host::ExitStatus::Failed);
    }
    // The trace is printed even after an error, showing what was pressed before it stopped.
    PrintTrace(desktop);
    if (!error.empty()) std::printf("error %s\n", error.c_str());
    std::printf("result %s\n", result ? "true" : "false");
    // Exit status follows vrisk's own: a box's status first, else the error's, else 0.
    return StatusOfKeys(desktop, errorStatus);
}
