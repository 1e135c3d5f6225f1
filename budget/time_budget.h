// How long a run may take, from the size of the image it claims. A decoder
// caught in a loop, or asleep, or a legal file whose work no header shows
// (a JPEG of thousands of scans) must still end in seconds, while no real
// image comes near the limit on a slow machine.
#ifndef TURNPIX_TIME_BUDGET_H
#define TURNPIX_TIME_BUDGET_H

#include <cstdint>

// TURNPIX_BUDGET, a positive number that multiplies every budget of a run
// (time and memory); 1 where it is unset or not such a number.
double budget_scale();

// TURNPIX_MAX_PIXELS, the most pixels a claim may have, which a service
// that takes files from anyone sets; 0 for no such limit, where it is unset
// or not a positive whole number.
std::uint64_t most_pixels_allowed();

// Processor seconds for a run that decodes `pixels` pixels and whose
// rotation works through `bytes` bytes of buffers (the memory model's
// figure): ten times the slowest paths measured, per pixel decoded and per
// byte turned, and a floor that covers reading any header; all times
// `scale`.
unsigned processor_seconds_for(std::uint64_t pixels, std::uint64_t bytes, double scale);

// Wall-clock seconds: the processor time twice over, for a machine busy
// with other runs, and 10 s times `scale`, so that a short run on a busy
// machine is stopped for its processor time, not for waiting its turn.
unsigned wall_seconds_for(unsigned processor_seconds, double scale);

#endif
