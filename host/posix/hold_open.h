#pragma once
// A server stopped (SIGSTOP, frozen) and woken later closes a client that has
// gone without reading what the client sent it: the last key-ups would be
// lost, and the keys left down. A copy of the process can keep the
// connection open until the server has read it.

#include <cstdint>

namespace vrisk::host {

// When the server has not read all that was sent on the socket `fd`, starts a
// copy of the process that holds `fd` open (and nothing else) until it has,
// or for `limitMs` at most, then ends; returns at once. Makes system calls
// only in the copy, so it may be called from a process with threads.
void HoldOpenUntilRead(int fd, std::uint32_t limitMs) noexcept;

}  // namespace vrisk::host
