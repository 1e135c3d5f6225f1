/*
 * Serves reads and seeks over either an open file or a block of memory, and wraps them as
 * FreeImage's I/O procedures. The sign of `descriptor` picks the path: files go through a
 * read-ahead block and pread, memory through a plain copy. Both paths then lay the patches over
 * the bytes delivered, advance the source's position and count reads that came up short. Patches
 * touch the caller's buffer and not the stored bytes, so one added later still shows over data
 * already read ahead.
 */
#include "image_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

ImageSource& source_of(fi_handle handle) { return *static_cast<ImageSource*>(handle); }

void count_short_read(ImageSource& source, std::size_t asked, std::size_t got) {
  if (got >= asked) return;
  ++source.short_reads;
  // The equality makes the callback fire once, on the 64th empty read, until the counts are reset.
  // A read asking for zero bytes has already returned above and is not counted.
  if (got == 0 && ++source.empty_reads == endless_read_limit &&
      source.at_endless_reading != nullptr) {
    source.at_endless_reading(source.endless_context);
  }
}

// The patched bytes over what a read of `got` bytes at `at` brought in.
void apply_patches(const ImageSource& source, long long at, void* buffer, std::size_t got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < source.patch_count; ++i) {
    const BytePatch& patch = source.patches[i];
    for (std::size_t k = 0; k < patch.length; ++k) {
      // `where` is the patched byte's index in the buffer, negative when it lies before the read.
      // For a patch of 4 bytes at 100 and a read at 102, the first two give -2 and -1 and are
      // skipped, and the others land at 0 and 1. Where patches overlap, the later one wins.
      const long long where = patch.offset + static_cast<long long>(k) - at;
      if (where >= 0 && static_cast<std::size_t>(where) < got) {
        bytes[static_cast<std::size_t>(where)] = patch.bytes[k];
      }
    }
  }
}

// As pread(2), but reads on until `size` bytes or the end.
std::size_t read_file_at(int descriptor, long long at, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(descriptor, buffer + done, size - done,
                              static_cast<off_t>(at + static_cast<long long>(done)));
    if (got < 0 && errno == EINTR) continue;
    // An error ends the loop as the end of the file does, and the bytes already read still count.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// `size` bytes of the file from the source's offset, through its read-ahead
// block; a read of a block or more goes straight into `buffer`.
std::size_t read_file_ahead(ImageSource& source, unsigned char* buffer, std::size_t size) {
  ReadAhead& ahead = source.ahead;
  std::size_t done = 0;
  while (done < size) {
    const long long at = source.offset + static_cast<long long>(done);
    // With a full block at 0, a read of 100 bytes at 16380 takes 4 bytes here, refills at 16384 on
    // the next round, then takes the other 96.
    if (at >= ahead.at && at - ahead.at < static_cast<long long>(ahead.size)) {
      const auto from = static_cast<std::size_t>(at - ahead.at);
      const std::size_t taken = std::min(size - done, ahead.size - from);
      std::memcpy(buffer + done, ahead.bytes + from, taken);
      done += taken;
    } else if (size - done >= sizeof ahead.bytes) {
      // The direct read already goes on to the end of the file, so nothing is left to loop for.
      // The block is untouched and stays valid for its own range.
      return done + read_file_at(source.descriptor, at, buffer + done, size - done);
    } else {
      ahead.at = at;
      ahead.size = read_file_at(source.descriptor, at, ahead.bytes, sizeof ahead.bytes);
      // An empty refill must stop the loop, as the same offset would miss the block again for
      // ever.
      if (ahead.size == 0) break;
    }
  }
  return done;
}

// Counts whole items, as fread does, though the bytes of a partial last item are consumed too:
// with 10 bytes left, 3 items of 4 give 2 and the position moves by 10. The zero test guards the
// division.
unsigned DLL_CALLCONV read_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (size == 0) return 0;
  const std::size_t bytes = read_image_source(source_of(handle), buffer, std::size_t{size} * count);
  return static_cast<unsigned>(bytes / size);
}

// The input is read only.
unsigned DLL_CALLCONV write_proc(void* /*buffer*/, unsigned /*size*/, unsigned /*count*/,
                                 fi_handle /*handle*/) {
  return 0;
}

// FreeImage expects 0 for success as from fseek, not the new position.
int DLL_CALLCONV seek_proc(fi_handle handle, long offset, int origin) {
  return seek_image_source(source_of(handle), offset, origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV tell_proc(fi_handle handle) {
  return static_cast<long>(seek_image_source(source_of(handle), 0, SEEK_CUR));
}

}  // namespace

// The descriptor is borrowed: nothing here closes it, and it must stay open while the source is
// read. Reading starts at offset 0 wherever the descriptor itself stands.
ImageSource file_source(int descriptor) {
  ImageSource source;
  source.descriptor = descriptor;
  return source;
}

// The bytes are not copied and must outlive the source. `descriptor` keeps its -1, which marks the
// source as memory.
ImageSource memory_source(const void* bytes, std::size_t size) {
  ImageSource source;
  source.bytes = static_cast<const unsigned char*>(bytes);
  source.size = size;
  return source;
}

bool patch_image_source(ImageSource& source, long long offset, const unsigned char* bytes,
                        std::size_t length) {
  constexpr std::size_t room = sizeof source.patches / sizeof source.patches[0];
  // Both limits are tested before the count moves, so a refused patch leaves the source unchanged.
  if (source.patch_count == room || length > sizeof source.patches[0].bytes) return false;
  BytePatch& patch = source.patches[source.patch_count++];
  patch.offset = offset;
  patch.length = length;
  std::memcpy(patch.bytes, bytes, length);
  return true;
}

bool note_left_out(ImageSource& source, const char* block, const char* because) {
  constexpr std::size_t room = sizeof source.left_out / sizeof source.left_out[0];
  if (source.left_out_count == room) return false;
  // The two pointers are stored, not the text, so the strings must live as long as the source.
  source.left_out[source.left_out_count++] = ImageSource::LeftOut{block, because};
  return true;
}

void forget_short_reads(ImageSource& source) {
  source.short_reads = 0;
  source.empty_reads = 0;
}

FreeImageIO image_source_io() { return FreeImageIO{read_proc, write_proc, seek_proc, tell_proc}; }

std::size_t read_image_source(ImageSource& source, void* buffer, std::size_t size) {
  if (source.descriptor < 0) {
    // A seek may leave the position past the end; the comparison then gives 0 where the unsigned
    // subtraction would wrap.
    const std::size_t left = source.position < source.size ? source.size - source.position : 0;
    const std::size_t taken = size < left ? size : left;
    if (taken > 0) std::memcpy(buffer, source.bytes + source.position, taken);
    apply_patches(source, static_cast<long long>(source.position), buffer, taken);
    source.position += taken;
    count_short_read(source, size, taken);
    return taken;
  }
  const long long at = source.offset;
  const std::size_t done = read_file_ahead(source, static_cast<unsigned char*>(buffer), size);
  apply_patches(source, at, buffer, done);
  source.offset += static_cast<long long>(done);
  // Counting comes last because the callback it may run need not return; the buffer and offset are
  // complete by then.
  count_short_read(source, size, done);
  return done;
}

long long seek_image_source(ImageSource& source, long long offset, int whence) {
  const bool file = source.descriptor >= 0;
  long long base = 0;
  if (whence == SEEK_CUR) base = file ? source.offset : static_cast<long long>(source.position);
  if (whence == SEEK_END) base = image_source_size(source);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // The sum is tested before it is formed, so it cannot overflow. A base of -1 from an unknown
  // size fails here too, and so does 10 with an offset of -11; the position then stays as it was.
  if (base < 0 || (offset > 0 && base > LONG_MAX - offset) || base + offset < 0) return -1;
  if (file) {
    source.offset = base + offset;
  } else {
    source.position = static_cast<std::size_t>(base + offset);
  }
  return base + offset;
}

long long image_source_size(const ImageSource& source) {
  if (source.descriptor < 0) return static_cast<long long>(source.size);
  // Something that cannot seek, such as a pipe, falls through to lseek and gives -1. That lseek
  // moves the descriptor's own position, which pread ignores.
  struct stat status {};
  if (fstat(source.descriptor, &status) != 0) return -1;
  if (S_ISREG(status.st_mode)) return static_cast<long long>(status.st_size);
  // A block device tells its size by where its end is; reads go by offset.
  return lseek(source.descriptor, 0, SEEK_END);
}
