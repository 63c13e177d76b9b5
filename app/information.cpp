#include "app/information.h"

#include "app/version.h"

namespace vrisk {
namespace {

// What a terminal user reads first: every first argument, rune and option on
// a line of its own, within 80 columns. The window's own usage text is kept
// for the window.
constexpr const char* kUsage =
    "usage: vrisk [go] MAGIC-RUNES...\n"
    "       vrisk list [--json]\n"
    "       vrisk --help | --version\n"
    "\n"
    "vrisk types into other programs: it finds a window by its title, brings it to\n"
    "the front and sends it keystrokes. Alone it opens its window; with magic runes\n"
    "(MRs) it shows them there and sends nothing.\n"
    "\n"
    "  go MRs           send the magic runes and end (a window only for d, errors)\n"
    "  list [--json]    print every top-level window vrisk sees, front to back\n"
    "  --help, -h       this text\n"
    "  --version, -V    the version\n"
    "\n"
    "Magic runes, each one argument (quote those with spaces or $):\n"
    "  aTITLE           target the window titled TITLE, else the first containing it\n"
    "  a?TITLE          the same; a failed activation later ends quietly\n"
    "  a!TITLE          the same, activated at once\n"
    "  mpNAME           the target must also belong to that program (class, app id)\n"
    "  mxNAME           ... to a process whose executable is NAME\n"
    "  miPID            ... to that process id\n"
    "  mrPATTERN        ... have a title the regular expression PATTERN is found in\n"
    "  kKEYS            activate the target and type the key string KEYS\n"
    "  tTEXT, t-, t@FILE  type TEXT, standard input or FILE as it is\n"
    "  r                restore the target from minimised or maximised\n"
    "  w200             wait 200 ms (at most 10000)\n"
    "  z, z10           wait until the target has gone (with a number, at most 10 s)\n"
    "  d                keep vrisk's window open at the end\n"
    "  @FILE, @-        run the runes in FILE, or standard input, here\n"
    "  os+, os-         drop / keep Shift on characters typed with Control or Alt\n"
    "  ot+, ot-         vrisk's window on top / normal\n"
    "  ow100            the pause after every key event, in ms (100 at start)\n"
    "  og-, og+         the focus guard off / on (on at start)\n"
    "  ob-, ob+         boxes off, their text to the log and standard error / on\n"
    "  ocLAYOUT, oc-    console mode for a guest's layout (ocde, ocfr) / off\n"
    "  ou+, ou-         refuse / take a guess when several windows match (ou-)\n"
    "\n"
    "Keys: + Shift, ^ or $ Control, % or @ Alt, (...) a group under one prefix,\n"
    "~ Enter, {F4} a named key, {TAB 3} three times, {LWIN DOWN} and {LWIN UP},\n"
    "{@} the character itself. vrisk-keys shows what a key string presses.\n"
    "\n"
    "Exit status: 0 done, 1 another error, 2 malformed, 3 no window, 4 more than one\n"
    "(ou+), 5 no answer, 6 focus lost, 7 keys blocked, 8 stopped, 9 no desktop.\n"
    "On Linux VRISK_BACKEND=x11|wlroots|kde|gnome picks the back end and\n"
    "VRISK_DEBUG=1 says which one was taken.\n"
    "\n"
    "More: the manual pages vrisk(1) and vrisk-keys(1), README.md and docs/keys.md\n"
    "(on Linux in /usr/share/doc/vrisk).\n";

}  // namespace

std::optional<std::string> InformationText(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h") return std::string(kUsage);
    if (first == "--version" || first == "-V") return std::string("vrisk ") + Version + "\n";
    return std::nullopt;
}

}  // namespace vrisk
