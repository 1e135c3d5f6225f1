// A hostile header can claim pixels enough to take every byte of the machine
// before the decoder notices; the run weighs the claim first.
#ifndef TURNPIX_MEMORY_BOUND_H
#define TURNPIX_MEMORY_BOUND_H

#include <cstdint>

// About the most the run holds at once to rotate an image of this size and
// depth, with the library's row padding: the source, a lossless expansion
// where one may be made, the result, and the chosen function's working
// buffers (three shear buffers of the grown canvas for the classic rotation
// at other angles than quarter turns; for the extended rotation, a plane of
// B-spline coefficients in doubles, a column of them, and an 8-bit copy of a
// channel and its turned copy). A size too big to count comes out as the
// largest value.
std::uint64_t bytes_to_rotate(unsigned width, unsigned height, unsigned bpp, bool classic,
                              std::int32_t angle);

// Whether the extended rotation can take an image of this size: it sizes its
// coefficient plane with width * height in an int.
bool extended_rotation_takes(unsigned width, unsigned height);

#endif
