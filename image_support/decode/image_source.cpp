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
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// `size` bytes of the file from `at`, through the source's read-ahead block;
// a read of a block or more goes straight into `buffer`.
std::size_t read_file_ahead(ImageSource& source, long long at, unsigned char* buffer,
                            std::size_t size) {
  ReadAhead& ahead = source.ahead;
  std::size_t done = 0;
  while (done < size) {
    const long long here = at + static_cast<long long>(done);
    if (here >= ahead.at && here - ahead.at < static_cast<long long>(ahead.size)) {
      const auto from = static_cast<std::size_t>(here - ahead.at);
      const std::size_t taken = std::min(size - done, ahead.size - from);
      std::memcpy(buffer + done, ahead.bytes + from, taken);
      done += taken;
    } else if (size - done >= sizeof ahead.bytes) {
      return done + read_file_at(source.descriptor, here, buffer + done, size - done);
    } else {
      ahead.at = here;
      ahead.size = read_file_at(source.descriptor, here, ahead.bytes, sizeof ahead.bytes);
      if (ahead.size == 0) break;
    }
  }
  return done;
}

// `size` of the input's own bytes from `at`, patched.
std::size_t read_own_bytes(ImageSource& source, long long at, unsigned char* buffer,
                           std::size_t size) {
  const std::size_t got = read_own_image_source(source, at, buffer, size);
  apply_patches(source, at, buffer, got);
  return got;
}

// Where the shown form's byte `shown` comes from: the input's own byte at
// `own`, good for `run` bytes (or to the end, where `run` is negative), or
// the splice's byte at `index`.
struct ShownByte {
  const ByteSplice* splice = nullptr;
  std::size_t index = 0;
  long long own = 0;
  long long run = -1;
};

ShownByte shown_byte(const ImageSource& source, long long shown) {
  long long moved = 0;  // how far the splices so far move the input's bytes
  for (std::size_t i = 0; i < source.splice_count; ++i) {
    const ByteSplice& splice = source.splices[i];
    const long long starts = splice.offset + moved;
    if (shown < starts) return ShownByte{nullptr, 0, shown - moved, starts - shown};
    if (shown - starts < static_cast<long long>(splice.length)) {
      return ShownByte{&splice, static_cast<std::size_t>(shown - starts), 0, 0};
    }
    moved += static_cast<long long>(splice.length) - splice.removed;
  }
  return ShownByte{nullptr, 0, shown - moved, -1};
}

// `size` bytes of the form shown, from `at`.
std::size_t read_shown_bytes(ImageSource& source, long long at, unsigned char* buffer,
                             std::size_t size) {
  if (source.splice_count == 0) return read_own_bytes(source, at, buffer, size);
  std::size_t done = 0;
  while (done < size) {
    const ShownByte from = shown_byte(source, at + static_cast<long long>(done));
    if (from.splice != nullptr) {
      const std::size_t taken = std::min(size - done, from.splice->length - from.index);
      std::memcpy(buffer + done, from.splice->bytes + from.index, taken);
      done += taken;
      continue;
    }
    std::size_t wanted = size - done;
    if (from.run >= 0) wanted = std::min(wanted, static_cast<std::size_t>(from.run));
    const std::size_t got = read_own_bytes(source, from.own, buffer + done, wanted);
    done += got;
    if (got < wanted) break;
  }
  return done;
}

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

int DLL_CALLCONV seek_proc(fi_handle handle, long offset, int origin) {
  return seek_image_source(source_of(handle), offset, origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV tell_proc(fi_handle handle) {
  return static_cast<long>(seek_image_source(source_of(handle), 0, SEEK_CUR));
}

}  // namespace

std::size_t read_own_image_source(ImageSource& source, long long offset, void* buffer,
                                  std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (offset < 0) return 0;
  if (source.descriptor >= 0) return read_file_ahead(source, offset, bytes, size);
  if (static_cast<std::size_t>(offset) >= source.size) return 0;
  const std::size_t got = std::min(size, source.size - static_cast<std::size_t>(offset));
  std::memcpy(bytes, source.bytes + offset, got);
  return got;
}

ImageSource file_source(int descriptor) {
  ImageSource source;
  source.descriptor = descriptor;
  return source;
}

ImageSource memory_source(const void* bytes, std::size_t size) {
  ImageSource source;
  source.bytes = static_cast<const unsigned char*>(bytes);
  source.size = size;
  return source;
}

bool patch_image_source(ImageSource& source, long long offset, const unsigned char* bytes,
                        std::size_t length) {
  const std::size_t room = std::min(source.patch_room, most_patches);
  if (source.patch_count >= room || length > sizeof source.patches[0].bytes) return false;
  BytePatch& patch = source.patches[source.patch_count++];
  patch.offset = offset;
  patch.length = length;
  std::memcpy(patch.bytes, bytes, length);
  return true;
}

bool splice_image_source(ImageSource& source, long long offset, long long removed,
                         const unsigned char* bytes, std::size_t length) {
  constexpr std::size_t room = sizeof source.splices / sizeof source.splices[0];
  if (source.splice_count == room || length > sizeof source.splices[0].bytes || offset < 0 ||
      removed < 0) {
    return false;
  }
  std::size_t at = 0;
  while (at < source.splice_count && source.splices[at].offset < offset) ++at;
  if (at > 0) {
    const ByteSplice& before = source.splices[at - 1];
    if (before.offset + before.removed > offset) return false;
  }
  if (at < source.splice_count && offset + removed > source.splices[at].offset) return false;
  if (at < source.splice_count && offset == source.splices[at].offset) return false;
  for (std::size_t i = source.splice_count; i > at; --i) source.splices[i] = source.splices[i - 1];
  ByteSplice& splice = source.splices[at];
  splice.offset = offset;
  splice.removed = removed;
  splice.length = length;
  if (length > 0) std::memcpy(splice.bytes, bytes, length);
  ++source.splice_count;
  return true;
}

void forget_short_reads(ImageSource& source) {
  source.short_reads = 0;
  source.empty_reads = 0;
}

FreeImageIO image_source_io() { return FreeImageIO{read_proc, write_proc, seek_proc, tell_proc}; }

std::size_t read_image_source(ImageSource& source, void* buffer, std::size_t size) {
  const bool file = source.descriptor >= 0;
  const long long at = file ? source.offset : static_cast<long long>(source.position);
  const std::size_t done = read_shown_bytes(source, at, static_cast<unsigned char*>(buffer), size);
  if (file) {
    source.offset += static_cast<long long>(done);
  } else {
    source.position += done;
  }
  count_short_read(source, size, done);
  return done;
}

long long seek_image_source(ImageSource& source, long long offset, int whence) {
  const bool file = source.descriptor >= 0;
  long long base = 0;
  if (whence == SEEK_CUR) base = file ? source.offset : static_cast<long long>(source.position);
  if (whence == SEEK_END) base = image_source_size(source);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (base < 0 || (offset > 0 && base > LONG_MAX - offset) || base + offset < 0) return -1;
  if (file) {
    source.offset = base + offset;
  } else {
    source.position = static_cast<std::size_t>(base + offset);
  }
  return base + offset;
}

namespace {

long long own_size(const ImageSource& source) {
  if (source.descriptor < 0) return static_cast<long long>(source.size);
  struct stat status {};
  if (fstat(source.descriptor, &status) != 0) return -1;
  if (S_ISREG(status.st_mode)) return static_cast<long long>(status.st_size);
  // A block device tells its size by where its end is; reads go by offset.
  return lseek(source.descriptor, 0, SEEK_END);
}

}  // namespace

long long own_image_source_size(const ImageSource& source) { return own_size(source); }

long long image_source_size(const ImageSource& source) {
  const long long own = own_size(source);
  if (own < 0) return own;
  long long size = own;
  for (std::size_t i = 0; i < source.splice_count; ++i) {
    const ByteSplice& splice = source.splices[i];
    if (splice.offset > own) break;
    size += static_cast<long long>(splice.length) - std::min(splice.removed, own - splice.offset);
  }
  return size;
}
