#pragma once
// "vrisk list [--json]": every top-level window the desktop back end sees,
// front to back, as a user needs them to write a target's criteria. Opens no
// window; each edition's start runs it in place of the program.

#include <functional>
#include <string>
#include <vector>

#include "host/system.h"

namespace vrisk {

// Whether the arguments ask for the listing ("list" first, written so).
bool AsksForList(const std::vector<std::string>& arguments);

struct ListOutcome {
    std::string output;  // for standard output
    std::string error;   // for standard error, "vrisk: ..." lines
    int status = 0;      // what the process ends with
};

// The listing: one line per window (id, process id, program names,
// "focused" or "-", title), or with "--json" an array of objects with those
// fields named (id, pid, program, executable, focused, title). Another
// argument is a usage error (status 2), found before `desktop` is asked for
// the back end; a back end that cannot start (it throws) or give its window
// list, status 9.
ListOutcome ListWindows(const std::vector<std::string>& arguments, const std::function<host::System&()>& desktop);

}  // namespace vrisk
