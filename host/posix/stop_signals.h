#pragma once
// SIGTERM, SIGINT and SIGHUP as requests to stop: the handler only notes the
// signal and wakes whoever polls the pipe, so a run sees it before its next
// key, at any speed, and a wait sees it at once.

namespace vrisk::host {

class StopSignals {
public:
    // Installs the handlers (once per process; a second instance throws
    // host::Error). SIGPIPE is ignored as well: a closed pipe on standard
    // error must not end the program before its keys are let go.
    StopSignals();
    // Puts the previous handlers back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a signal has come; polling it wakes a wait.
    int fd() const;
    // Whether a signal came since the last call, emptying the pipe. A read of
    // one flag when none did.
    bool Take();
};

}  // namespace vrisk::host
