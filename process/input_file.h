// The input, opened by the supervisor for the worker to read. A file that can
// be read from any point again is handed over as it is; one that cannot (a
// pipe, a FIFO, a terminal) is read whole into memory first.
#ifndef TURNPIX_INPUT_FILE_H
#define TURNPIX_INPUT_FILE_H

#include <cstddef>
#include <cstdint>

struct InputFile {
  int descriptor = -1;  // open read-only, or -1 when the input is in `bytes`
  unsigned char* bytes = nullptr;
  std::size_t size = 0;
};

enum class InputOpening { opened, unopenable, too_large };

// Opens `path` read-only; `error` is then the errno of an unopenable input (a
// directory is refused with EISDIR). An input that must be read whole may
// hold at most `limit` bytes.
InputOpening open_input(const char* path, std::uint64_t limit, InputFile& file, int& error);

// Closes the descriptor or frees the bytes.
void close_input(InputFile& file);

#endif
