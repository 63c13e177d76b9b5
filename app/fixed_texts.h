#pragma once
// The texts the window starts with.

namespace vrisk {

// Filled with "11", '5', "16", "ur" and a suffix.
extern const char* const CaptionFormat;

// The command window at start: save and close Zindle, then wait for it to go.
extern const char* const DefaultCommand;
// editwname at start.
extern const char* const DefaultTarget;
// Memo1 at start: the usage text, 24 lines joined by CR LF.
extern const char* const HelpText;

}  // namespace vrisk
