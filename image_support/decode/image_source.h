// The input as the loaders read it: an open file that can be read again from
// any point, or the whole of an input that cannot (a pipe), held in memory.
// Neither FreeImage nor libtiff is ever given a path: every byte of the input
// comes through these procedures.
#ifndef TURNPIX_IMAGE_SOURCE_H
#define TURNPIX_IMAGE_SOURCE_H

#include <FreeImage.h>

#include <cstddef>

// Bytes the library is shown in place of the file's own: how a block it
// would crash on or misread is kept from it.
struct BytePatch {
  long long offset = 0;
  unsigned char bytes[4] = {};
  std::size_t length = 0;
};

// A stretch of the file shown as other bytes, of another length: how the
// library is shown a form of the file it reads right (a header it takes, a
// chunk it would misapply left out). The offset is the file's own.
struct ByteSplice {
  long long offset = 0;
  long long removed = 0;  // the file's bytes from `offset` not shown
  unsigned char bytes[128] = {};
  std::size_t length = 0;  // shown in their place
};

// A file read ahead a block at a time: some readers ask for a byte at a
// time (FreeImage's ASCII PNM reader), and each would be a system call.
struct ReadAhead {
  long long at = 0;  // where `bytes` start in the file
  std::size_t size = 0;
  unsigned char bytes[16384] = {};
};

struct ImageSource {
  int descriptor = -1;  // a seekable file, or -1 for `bytes`
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;  // in `bytes`
  long long offset = 0;      // in the file: where the next read starts
  ReadAhead ahead;
  // Reads that found less than they asked for, and of them, those that
  // found nothing left at all: the signs of a reader that wanted more.
  std::size_t short_reads = 0;
  std::size_t empty_reads = 0;
  // Called when a reader has found nothing left `endless_read_limit` times
  // since the counts were last reset: a reader caught reading the end of the
  // file for ever, which no return value will stop. Need not return.
  void (*at_endless_reading)(const void* context) = nullptr;
  const void* endless_context = nullptr;
  // Room for every thumbnail of a file that holds a few dozen, as no
  // photograph does (patch_image_source); a reader that patches a field of
  // each block of the image data makes room for them, to most_patches.
  BytePatch patches[8192];
  std::size_t patch_count = 0;
  std::size_t patch_room = 64;
  // In the file's order; positions, reads and the size are then those of
  // the form shown.
  ByteSplice splices[4];
  std::size_t splice_count = 0;
};

// The most patches a source can hold, however much room a reader makes.
constexpr std::size_t most_patches = sizeof ImageSource::patches / sizeof(BytePatch);

// Enough for any reader that only looks at the end, few enough to cost nothing.
constexpr std::size_t endless_read_limit = 64;

// Shows `length` bytes (at most 4) at `offset` in place of the file's own
// from now on; false where no room is left for another patch (patch_room).
bool patch_image_source(ImageSource& source, long long offset, const unsigned char* bytes,
                        std::size_t length);

// Shows `length` bytes (at most 128) in place of the file's `removed` bytes
// at `offset` from now on, later bytes moved along with them; false where no
// room is left or it meets another splice. Patches keep to the file's own
// offsets.
bool splice_image_source(ImageSource& source, long long offset, long long removed,
                         const unsigned char* bytes, std::size_t length);

// Starts the counts of short and empty reads again.
void forget_short_reads(ImageSource& source);

ImageSource file_source(int descriptor);
ImageSource memory_source(const void* bytes, std::size_t size);

// FreeImage's I/O procedures; the handle to pass with them is the ImageSource.
FreeImageIO image_source_io();

// As read(2), but reads on until `size` bytes or the end; the count read.
std::size_t read_image_source(ImageSource& source, void* buffer, std::size_t size);

// As lseek(2): the new position, or -1 (a position before the start, or
// past what an off_t or a long can hold).
long long seek_image_source(ImageSource& source, long long offset, int whence);

// `size` of the input's own bytes from `offset`, as no patch or splice shows
// them, the position the library reads from left where it is: what a reader
// that showed the library another form reads of the file itself. The count
// read, short at the end.
std::size_t read_own_image_source(ImageSource& source, long long offset, void* buffer,
                                  std::size_t size);

// The input's length in bytes, or -1 when it cannot be told: of the form
// shown, and of the input's own bytes, as no splice shows them.
long long image_source_size(const ImageSource& source);
long long own_image_source_size(const ImageSource& source);

#endif
