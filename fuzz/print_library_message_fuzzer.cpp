// Checks that the message sink prints any message and format exactly in its
// frame. Standard output goes to a temporary file, read back after each call.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_support.h"

namespace {

int output = -1;

std::string printed() {
  std::fflush(stdout);
  const off_t size = lseek(output, 0, SEEK_END);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (pread(output, text.data(), text.size(), 0) != size) std::abort();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  char name[] = "/tmp/turnpix-sink-fuzz-XXXXXX";
  output = mkstemp(name);
  unlink(name);
  // Appending, so that every write lands at the end after the file is emptied.
  if (output < 0 || fcntl(output, F_SETFL, O_APPEND) != 0 || dup2(output, STDOUT_FILENO) < 0) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Every format the library knows, and some it does not, from -1 up.
  const auto format = static_cast<FREE_IMAGE_FORMAT>(data[0] % 64 - 1);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string message = rest.substr(0, rest.find('\0'));

  std::fflush(stdout);
  if (ftruncate(output, 0) != 0) std::abort();
  print_library_message(format, message.c_str());

  const char* name = FreeImage_GetFormatFromFIF(format);
  const std::string expected = std::string("\n*** ") + (name != nullptr ? name : "(null)") +
                               " Format\n" + message + " ***\n";
  if (printed() != expected) std::abort();
  return 0;
}
