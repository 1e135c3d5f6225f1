// A pipe is read whole up to `limit` bytes and no further: exactly `limit`
// bytes are taken, one more is refused, on either side of the first buffer.
#include "input_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {
// The opening of a pipe that carries `size` bytes, read with `limit`.
InputOpening open_pipe_of(std::size_t size, std::uint64_t limit, std::size_t& got) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe");
  const pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    const std::string bytes(size, 'x');
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = write(ends[1], bytes.data() + done, size - done);
      if (put <= 0) _exit(0);
      done += static_cast<std::size_t>(put);
    }
    _exit(0);
  }
  close(ends[1]);
  InputFile file;
  int error = 0;
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  const InputOpening opening = open_input(path.c_str(), limit, file, error);
  got = file.size;
  close_input(file);
  close(ends[0]);
  waitpid(writer, nullptr, 0);
  return opening;
}

TEST(InputFile, APipeIsReadWholeUpToTheLimitAndNoFurther) {
  struct Case {
    std::size_t size;
    std::uint64_t limit;
    InputOpening expected;
  };
  const Case cases[] = {
      {0, 0, InputOpening::opened},           {1, 0, InputOpening::too_large},
      {1000, 1000, InputOpening::opened},     {1001, 1000, InputOpening::too_large},
      {65536, 65536, InputOpening::opened},   {65537, 65536, InputOpening::too_large},
      {200000, 200000, InputOpening::opened}, {200001, 200000, InputOpening::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    std::size_t got = 0;
    EXPECT_EQ(open_pipe_of(c.size, c.limit, got), c.expected);
    if (c.expected == InputOpening::opened) {
      EXPECT_EQ(got, c.size);
    }
  }
}

}  // namespace
