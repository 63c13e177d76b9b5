#pragma once
// What else the target must be besides its title. "m" items add criteria to
// the target the last "a" item named (which clears them); a window is the
// target only when it meets every one. And what the desktop tells of a
// window, for them, for a refused guess and for "vrisk list".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/types.h"

namespace vrisk {

// One window as the desktop describes it; unknown facts are empty or 0.
struct WindowFacts {
    WindowId id = 0;
    std::uint32_t process = 0;
    std::vector<std::string> program;
    std::string executable;
    bool focused = false;
    std::string title;
};

// Asks the host; a host error passes (the caller's search turns it into
// WindowListError).
WindowFacts FactsOf(WindowId window, WindowId foreground = 0);

// One line for a listing: id, process, program and title.
std::string DescribeWindow(const WindowFacts& facts);

class TargetCriteria {
public:
    // Adds the criterion of an "m" item (`item` whole):
    //   mpNAME  the program: one of the window's program names (X11 WM_CLASS's
    //           instance or class, Wayland app_id, Windows the window class or
    //           the executable's file name), ASCII case ignored
    //   mxNAME  the file name of its process's executable, ASCII case ignored
    //   miPID   its process id
    //   mrRE    a regular expression (ECMAScript) found in its title
    // Throws TargetError: Malformed for an item that names no criterion,
    // Failed for one on a fact the back end cannot tell (naming it).
    void Add(const std::string& item);
    void Clear();
    bool Any() const { return !items_.empty(); }
    // Whether `window`, whose title as searched is `title`, meets them all.
    bool HeldBy(WindowId window, const std::string& title) const;
    // The items that set them, each after a space: " mpgedit mi4711".
    std::string Described() const;

private:
    std::vector<std::string> items_;
    std::vector<std::string> programs_;
    std::vector<std::string> executables_;
    std::vector<std::uint32_t> processes_;
    // Compiled once, shared by the copies a run makes.
    struct Pattern;
    std::vector<std::shared_ptr<const Pattern>> patterns_;
};

// The criteria of the target, process-wide like the target's name.
extern TargetCriteria Criteria;

}  // namespace vrisk
