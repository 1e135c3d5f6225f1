// What memory the run may take, as the kernel tells it.
#ifndef TURNPIX_MEMORY_ROOM_H
#define TURNPIX_MEMORY_ROOM_H

#include <cstdint>
#include <string>

// What the process may still take: the kernel's MemAvailable, or less where
// the control group's limit or the address-space limit leave less. The
// largest value when none can be read.
std::uint64_t bytes_available();

// The address space the process has mapped now, or 0 when it cannot be read.
std::uint64_t bytes_mapped();

// "36 GiB", "3.5 GiB", "200 MiB".
std::string size_in_words(std::uint64_t bytes);

#endif
