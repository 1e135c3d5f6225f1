#include "rotation_request.h"

#include "leading_integer.h"

namespace {

constexpr int status_usage = 0;
constexpr int status_refused_argument = -1;

// Every space and tab is part of the line as it has always been printed.
constexpr const char* usage_line =
    "Usage : turnpix <input file name> <angle in degrees> \t\t\t\t\t\t\t   "
    "<rotation function (1 or 2)> <rotation mask (0 or 1)>\n";

}  // namespace

std::variant<RotationRequest, Refusal> read_rotation_request(int argc, const char* const argv[]) {
  const int argument_count = argc - 1;
  if (argument_count < 3) return Refusal{usage_line, status_usage};

  const std::int32_t angle = read_leading_integer(argv[2]);
  if (angle == 0) {
    return Refusal{"The second parameter must be a value\n", status_refused_argument};
  }
  const std::int32_t rotation_function = read_leading_integer(argv[3]);
  if (rotation_function != 1 && rotation_function != 2) {
    return Refusal{"The third parameter must be 1 or 2\n", status_refused_argument};
  }
  // The mask is read only when it is the last argument; with more arguments
  // than that, it and everything after it are ignored.
  bool use_mask = true;
  if (argument_count == 4) {
    const std::int32_t mask = read_leading_integer(argv[4]);
    if (mask != 0 && mask != 1) {
      return Refusal{"The fourth parameter must be 0 or 1\n", status_refused_argument};
    }
    use_mask = mask == 1;
  }
  return RotationRequest{argv[1], angle, rotation_function == 1, use_mask};
}
