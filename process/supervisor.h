// A run in two processes. The supervisor, the process the user started,
// opens the input read-only and creates the temporary output; a worker,
// confined before it reads a byte, decodes, rotates and writes through those
// two descriptors alone. The supervisor renames the result into place only
// when the worker ends with status 0, removes it on any other end, and
// reports a worker that died by a signal.
#ifndef TURNPIX_SUPERVISOR_H
#define TURNPIX_SUPERVISOR_H

#include <cstddef>
#include <cstdint>

// What the worker is handed.
struct WorkerFiles {
  int input_descriptor = -1;                   // a file that can be read from any point, or -1:
  const unsigned char* input_bytes = nullptr;  // the whole input, in memory
  std::size_t input_size = 0;                  // its size, whichever way it is handed
  int output_descriptor = -1;                  // the temporary output, or -1:
  int output_error = 0;                        // the errno of its creation
  const char* output_temporary_path = "";
  std::uint64_t bytes_available = 0;  // read before the worker was confined
  double budget_scale = 1;            // TURNPIX_BUDGET
  std::uint64_t most_pixels = 0;      // TURNPIX_MAX_PIXELS; 0 for none
};

// The worker's part of the run; returns its status.
using WorkerRun = int (*)(const WorkerFiles& files, void* context);

// Runs `run` in a confined worker with `input_path` opened and a temporary
// file beside `output_name` created, then puts the result in place. Returns
// the run's status; ends the process by the worker's signal instead when the
// worker died by one. An input that cannot be opened or read is reported
// here, with status 1, and one larger than the memory available, read whole,
// with memory_refusal_status(); no worker starts then.
//
// The worker runs on a budget: until it notes its image's claim
// (note_run_budget), the memory, processor time and wall-clock time any
// header takes to read; then what the claim allows. A worker stopped by its
// budget is reported here in one line, with status 1.
int run_in_confined_worker(const char* input_path, const char* output_name, WorkerRun run,
                           void* context);

#endif
