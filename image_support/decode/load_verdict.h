// What the loader found of an input beside its picture: why no image came
// back, or what of the file it left out. The readers of the format table
// write it; load_any_image returns it.
#ifndef TURNPIX_LOAD_VERDICT_H
#define TURNPIX_LOAD_VERDICT_H

#include <cstddef>
#include <cstdint>

// The images a file holds, of which the library reads the first, and what
// they are called ("pages", "frames", "images"); a count of 0 or 1 where
// the file holds one.
struct PageCount {
  std::uint64_t count = 0;
  const char* noun = "images";
};

// A claim the file or the admission refused before a byte of pixels was
// decoded, as its refusal line tells it.
struct RefusedClaim {
  bool refused = false;  // the admission said no, or the file cannot hold the claim:
  bool too_small = false;
  unsigned long long holds = 0;  // the file's size, when too small
  // Where the file's size would hold the claim but its image data, set
  // apart from the rest, does not: how many bytes that data is.
  bool data_apart = false;
  unsigned long long image_data = 0;
  // Where a JPEG stream the library would decode has more scans than any
  // photograph (most_jpeg_scans): how many.
  unsigned long long scans = 0;
  // The claim weighed: the header's, or that of an image inside the file.
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpp = 0;
};

struct LoadVerdict {
  RefusedClaim claim;
  bool ends_early = false;  // the image's data runs past the end
  bool damaged = false;     // the library said its data would not decode
  // Neither its content nor its name names a format the library reads.
  bool unread_format = false;
  bool empty = false;  // it holds no byte at all
  // Only its name named the format, one the library knows by its first
  // bytes, which it does not start with, and the library could not read it.
  bool unlike_its_format = false;
  // What the library would misread in it, where it was refused for that.
  const char* misread = nullptr;
  // Blocks of metadata kept from the library, and why.
  struct LeftOut {
    const char* block = nullptr;
    const char* because = nullptr;
  };
  LeftOut left_out[4];
  std::size_t left_out_count = 0;
  PageCount pages;
};

// Notes a block of metadata left out, and why; false where no room is left.
bool note_left_out(LoadVerdict& verdict, const char* block, const char* because);

#endif
