// The input as the loaders read it: an open file that can be read again from
// any point, or the whole of an input that cannot (a pipe), held in memory.
// Neither FreeImage nor libtiff is ever given a path: every byte of the input
// comes through these procedures.
#ifndef TURNPIX_IMAGE_SOURCE_H
#define TURNPIX_IMAGE_SOURCE_H

#include <FreeImage.h>

#include <cstddef>

struct ImageSource {
  int descriptor = -1;  // a seekable file, or -1 for `bytes`
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;    // in `bytes`
  bool read_past_end = false;  // a read asked for more than was left
  bool ends_early = false;     // the image's data runs past the end (load_any_image)
  // What the library would misread in it, where it was refused for that.
  const char* misread = nullptr;
};

ImageSource file_source(int descriptor);
ImageSource memory_source(const void* bytes, std::size_t size);

// FreeImage's I/O procedures; the handle to pass with them is the ImageSource.
FreeImageIO image_source_io();

// As read(2), but reads on until `size` bytes or the end; the count read.
std::size_t read_image_source(ImageSource& source, void* buffer, std::size_t size);

// As lseek(2): the new position, or -1 (a position before the start, or
// past what an off_t or a long can hold).
long long seek_image_source(ImageSource& source, long long offset, int whence);

// The input's length in bytes, or -1 when it cannot be told.
long long image_source_size(const ImageSource& source);

#endif
