// A hostile header can claim pixels enough to take every byte of the machine
// before the decoder notices; the run weighs the claim first.
#ifndef TURNPIX_MEMORY_BOUND_H
#define TURNPIX_MEMORY_BOUND_H

#include <cstdint>

// About the most the run holds at once to rotate an image of this size and
// depth: the source, a lossless expansion where one may be made, the result,
// and the chosen function's working buffers (three shear buffers of the grown
// canvas for the classic rotation at other angles than quarter turns; a plane
// of B-spline coefficients, in doubles, and two 8-bit planes for the
// extended rotation).
std::uint64_t bytes_to_rotate(unsigned width, unsigned height, unsigned bpp, bool classic,
                              std::int32_t angle);

#endif
