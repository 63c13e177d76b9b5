// vrisk-keys: what would this key string press? Runs the key sender on a
// simulated desktop with a US or German layout and prints every key event,
// Unicode character event and box.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/version.h"
#include "host/errors.h"
#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"
#include "keys/sendkeys.h"

namespace {

constexpr const char* kUsage =
    "usage: vrisk-keys [--layout us|de] [--no-fix-case] [--] KEYS\n"
    "       vrisk-keys --help | --version\n"
    "\n"
    "Shows what vrisk would press for the key string KEYS (UTF-8), without sending\n"
    "anything: the keys are sent to a simulated desktop with a US (or German)\n"
    "keyboard layout, and each thing that happens is printed on a line of its own:\n"
    "  down 0xHH [ext]     a key goes down (virtual key HH; ext: extended key)\n"
    "  up 0xHH [ext]       a key comes up\n"
    "  down U+HHHH         a character the layout has no key for goes as itself\n"
    "  up U+HHHH           (a Unicode character event), down and up\n"
    "  box CAPTION: TEXT   a message box is shown (and answered OK)\n"
    "  error MESSAGE       the key string stopped with an error\n"
    "  result true|false   whether the whole string was sent (last line)\n"
    "\n"
    "  --layout us|de  the keyboard layout: US (the default) or German (QWERTZ)\n"
    "  --no-fix-case   keep Shift on characters typed with Control or Alt held (os-)\n"
    "  --              the next argument is KEYS even if it starts with -\n"
    "\n"
    "Exit status: 0 for result true, 1 for result false, 2 for a usage error.\n"
    "Quote KEYS for the shell: vrisk-keys '$S@{F4}'\n";

void PrintTrace(const vrisk::sim::SimDesktop& desktop) {
    using Kind = vrisk::sim::TraceEntry::Kind;
    for (const auto& entry : desktop.Trace()) {
        switch (entry.kind) {
            case Kind::Key:
                if (entry.key.unicode != 0)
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

}  // namespace

int main(int argc, char** argv) {
    bool fixCase = true;
    vrisk::sim::Layout layout = vrisk::sim::Layout::Us;
    const char* keys = nullptr;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsDone && std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!optionsDone && std::strcmp(arg, "--version") == 0) {
            std::printf("vrisk-keys %s\n", vrisk::Version);
            return 0;
        }
        if (!optionsDone && std::strcmp(arg, "--layout") == 0) {
            const char* name = i + 1 < argc ? argv[++i] : "";
            if (std::strcmp(name, "us") == 0) {
                layout = vrisk::sim::Layout::Us;
            } else if (std::strcmp(name, "de") == 0) {
                layout = vrisk::sim::Layout::De;
            } else {
                std::fprintf(stderr, "vrisk-keys: unknown layout '%s' (us or de)\n%s", name, kUsage);
                return 2;
            }
        } else if (!optionsDone && std::strcmp(arg, "--no-fix-case") == 0) {
            fixCase = false;
        } else if (!optionsDone && std::strcmp(arg, "--") == 0) {
            optionsDone = true;
        } else if (!optionsDone && arg[0] == '-' && arg[1] == '-') {
            std::fprintf(stderr, "vrisk-keys: unknown option %s\n%s", arg, kUsage);
            return 2;
        } else if (keys == nullptr) {
            keys = arg;
            optionsDone = true;
        } else {
            std::fprintf(stderr, "vrisk-keys: one key string only\n%s", kUsage);
            return 2;
        }
    }
    if (keys == nullptr) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    vrisk::sim::SimDesktop desktop;
    vrisk::sim::SimApplication app(desktop);
    vrisk::host::SetSystem(&desktop);
    vrisk::host::SetApplication(&app);
    desktop.SetLayout(layout);
    vrisk::FixCase = fixCase;

    bool result = false;
    std::string error;
    try {
        result = vrisk::SendKeys(keys, true);
    } catch (const vrisk::host::Error& e) {
        error = e.what();
    }
    PrintTrace(desktop);
    if (!error.empty()) std::printf("error %s\n", error.c_str());
    std::printf("result %s\n", result ? "true" : "false");
    return result ? 0 : 1;
}
