#pragma once

#include <cstddef>

// Fills the buffer from the kernel's random source (getrandom), which is cryptographically strong once
// the system has seeded it; waits for that at early boot. False only when the source fails.
bool fill_random(unsigned char* bytes, std::size_t size);
