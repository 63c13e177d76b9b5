#pragma once
// Errors raised by the toolkit layer. Everything the core throws derives from Error,
// so "catch the toolkit's general error" is `catch (const host::Error&)`.

#include <stdexcept>
#include <string>

namespace vrisk::host {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that should have been an integer was not.
class ConvertError : public Error {
public:
    using Error::Error;
};

// The desktop failed under the run: its compositor, server or bus went away
// or stopped answering. Ends the run as "the desktop could not be reached".
class DesktopFailed : public Error {
public:
    using Error::Error;
};

}  // namespace vrisk::host
