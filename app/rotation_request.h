#ifndef TURNPIX_ROTATION_REQUEST_H
#define TURNPIX_ROTATION_REQUEST_H

#include <cstdint>
#include <variant>

// A rotation the command line asks for.
struct RotationRequest {
  const char* input_path;
  std::int32_t angle;
  bool classic;  // rotation function 1; else 2, the extended rotation
  bool use_mask;
};

// A command line that asks for no rotation: the line to print and the status
// to end with. The usage line is one, with status 0.
struct Refusal {
  const char* line;
  int status;
};

// Reads turnpix's arguments (argv[1] onwards) without looking at the input
// file. A refused argument ends with status -1.
std::variant<RotationRequest, Refusal> read_rotation_request(int argc, const char* const argv[]);

#endif
