#pragma once
// Every toolkit callback of the program runs its work through Guarded: no C++
// exception may unwind through the toolkit's own frames (user32's, GTK's). An
// error that leaves an event handler goes to the default error report.

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "host/toolkit.h"

namespace vrisk::host {

template <typename Fn>
void Guarded(Application& app, Fn&& fn) noexcept {
    try {
        try {
            fn();
        } catch (const std::exception& error) {
            app.ShowException(error);
        } catch (...) {
            app.ShowException(std::runtime_error("unknown error"));
        }
    } catch (...) {
        // The report itself failed (out of memory): say so where it can be read.
        std::fputs("vrisk: an error could not be reported\n", stderr);
    }
}

}  // namespace vrisk::host
