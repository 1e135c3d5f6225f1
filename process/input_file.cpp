#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t first_capacity = std::size_t{64} * 1024;

// The memory for more of the input could not be had: whether the input is
// larger than `limit` after all is told by reading on without keeping it.
InputOpening without_room(int descriptor, std::uint64_t limit, std::uint64_t size, int& error) {
  unsigned char scratch[64 * 1024];
  while (size <= limit) {
    const ssize_t got = read(descriptor, scratch, sizeof scratch);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::uint64_t>(got);
  }
  if (size > limit) return InputOpening::too_large;
  error = ENOMEM;
  return InputOpening::unopenable;
}

// Reads `descriptor` to its end, into memory that grows without ever taking
// much more than `limit` bytes.
InputOpening read_whole(int descriptor, std::uint64_t limit, InputFile& file, int& error) {
  std::size_t capacity = 0;
  for (;;) {
    if (file.size == capacity) {
      if (capacity > limit) return InputOpening::too_large;
      std::size_t grown = capacity == 0 ? first_capacity : capacity * 2;
      // One byte past the limit tells an input of exactly `limit` bytes from
      // a larger one.
      if (grown > limit) grown = static_cast<std::size_t>(limit) + 1;
      auto* bytes = static_cast<unsigned char*>(std::realloc(file.bytes, grown));
      if (bytes == nullptr) return without_room(descriptor, limit, file.size, error);
      file.bytes = bytes;
      capacity = grown;
    }
    const ssize_t got = read(descriptor, file.bytes + file.size, capacity - file.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return InputOpening::unopenable;
    }
    if (got == 0) return file.size > limit ? InputOpening::too_large : InputOpening::opened;
    file.size += static_cast<std::size_t>(got);
  }
}

}  // namespace

// A named FIFO that is standard input already (`< fifo`, given as /dev/stdin
// or by its name) is read from there: opened again, it would wait for a
// writer that may have come and gone.
bool is_standard_input_fifo(const char* path) {
  struct stat named {};
  struct stat input {};
  return stat(path, &named) == 0 && S_ISFIFO(named.st_mode) && fstat(STDIN_FILENO, &input) == 0 &&
         named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

InputOpening open_input(const char* path, std::uint64_t limit, InputFile& file, int& error) {
  const int descriptor = is_standard_input_fifo(path) ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                                      : open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    error = errno;
    return InputOpening::unopenable;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    close(descriptor);
    return InputOpening::unopenable;
  }
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
    file.descriptor = descriptor;
    return InputOpening::opened;
  }
  const InputOpening read = read_whole(descriptor, limit, file, error);
  close(descriptor);
  if (read != InputOpening::opened) close_input(file);
  return read;
}

void close_input(InputFile& file) {
  if (file.descriptor >= 0) close(file.descriptor);
  std::free(file.bytes);
  file = InputFile{};
}
