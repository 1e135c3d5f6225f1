#ifndef TURNPIX_LEADING_INTEGER_H
#define TURNPIX_LEADING_INTEGER_H

#include <cstdint>

// Reads the integer at the start of `text`: leading white space is skipped,
// one optional sign is taken, then decimal digits up to the first character
// that is not one; the rest is ignored. No digits read as 0. A value beyond
// the 32-bit range clamps to the nearest 32-bit value.
std::int32_t read_leading_integer(const char* text);

#endif
