// The worker's heap, held to what the image it claims needs. The program's
// own malloc and its kin stand in for the C library's (an executable's
// definitions come first for every library it loads): they count the bytes
// each block holds, and once a limit is set, refuse any block past it. A
// decoder that asks for more than its image needs then fails at once, and
// the run can say why, instead of pressing the whole machine.
//
// Not in a sanitized build, whose runtime brings its own allocator; there
// the counts stay at zero and nothing is refused.
#ifndef TURNPIX_HEAP_BUDGET_H
#define TURNPIX_HEAP_BUDGET_H

#include <cstdint>

// From now on the heap may grow by `bytes` beyond what it holds now; the
// largest value lifts the limit.
void limit_heap_growth(std::uint64_t bytes);

// Called, once, at the first block refused: by the limit, or by the kernel
// (the address-space limit). Must do no more than a signal handler may.
void on_heap_refusal(void (*note)());

// Whether a block has been refused.
bool heap_refused();

// The bytes the heap holds now, and the most it has held since the last
// forget_heap_peak.
std::uint64_t heap_held();
std::uint64_t heap_peak();
void forget_heap_peak();

#endif
