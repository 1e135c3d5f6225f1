// A hostile header can claim pixels enough to take every byte of the machine
// before the decoder notices; the run weighs the claim first, and then holds
// the worker to it.
#ifndef TURNPIX_MEMORY_BOUND_H
#define TURNPIX_MEMORY_BOUND_H

#include <cstdint>

// The image as the rotation takes it: its size and depth as loaded, and the
// depth a lossless expansion gives it first (0 for none).
struct PixelLayout {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpp = 0;
  unsigned expanded_bpp = 0;
};

// The most heap the run holds at once to rotate and save an image so laid
// out, step by step as the library allocates: the source, its expansion,
// the chosen function's buffers (the classic rotation's quarter-turned
// copy and two of its three shear canvases at a time; the extended
// rotation's plane of B-spline coefficients in doubles, a line of them, and
// an 8-bit copy of a channel and its turned copy), and the result. A size
// too big to count comes out as the largest value.
std::uint64_t bytes_to_rotate_as(const PixelLayout& layout, bool classic, std::int32_t angle);

// The same for an image the header claims at `bpp` bits, before its palette
// or sample type is known: the most any image of that depth may need.
std::uint64_t bytes_to_rotate(unsigned width, unsigned height, unsigned bpp, bool classic,
                              std::int32_t angle);

// The heap a run may take for `modelled` bytes: a quarter more, a base for
// what the libraries hold beside the pixels (tables, row buffers, a GIF's
// 4 MiB of LZW codes, liblzma's dictionary), and twice the input's size for
// what the file's own bytes can account for (a strip, a block of metadata,
// a whole WebP file read at once); all times `scale`.
std::uint64_t heap_budget(std::uint64_t modelled, std::uint64_t input_bytes, double scale);

// The library's image of this size and depth: rows padded to 32 bits.
std::uint64_t bytes_of_image(unsigned width, unsigned height, unsigned bpp);

// Whether the extended rotation can take an image of this size: it sizes its
// coefficient plane with width * height in an int.
bool extended_rotation_takes(unsigned width, unsigned height);

#endif
