#pragma once
// The program's start, written once for every back end: the host's main calls it
// after installing host::system() and host::application().

namespace vrisk {

// Creates Form1, runs the main loop and returns the process exit status:
// 0 when no error was reported during the run of the program, 1 otherwise.
int RunProgram();

}  // namespace vrisk
