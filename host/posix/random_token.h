#pragma once
// Tokens nobody else can guess, from the kernel's random source: names and
// paths another program must not be able to work out in advance.

#include <cstddef>
#include <string>

namespace vrisk::host {

// `bytes` random bytes as lower-case hexadecimal digits (twice as many
// characters). Throws host::Error when the kernel gives none.
std::string RandomHex(std::size_t bytes = 16);

}  // namespace vrisk::host
