// Runs the built turnpix as its own process, with its arguments passed
// exactly as given (no shell), and collects what it printed and how it ended.
#ifndef TURNPIX_TESTS_RUN_TURNPIX_H
#define TURNPIX_TESTS_RUN_TURNPIX_H

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct Outcome {
  std::string out;       // standard output
  std::string err;       // standard error
  int exit_status = -1;  // 0 to 255, or -1 when a signal ended the process
  int signal = 0;        // the signal that ended it, or 0
  long peak_kib = 0;     // its peak resident memory
};

struct RunOptions {
  // Extra environment entries, NAME=value.
  std::vector<std::string> environment;
  // Record the program's library calls (see call_trace.cpp) in this file.
  std::filesystem::path trace;
  // Fail these library calls instead of making them (comma-separated names).
  std::string fail;
  // Seconds after which the run is ended with SIGALRM; 0 for no limit.
  unsigned time_limit = 0;
  // Bytes of address space the run may use; 0 for no limit. Ignored in a
  // sanitized build, whose runtime reserves far more than any such limit.
  unsigned long long memory_limit = 0;
  // Bytes the run may write to any one file; 0 for no limit.
  unsigned long long file_size_limit = 0;
  // Send `signal` to the run after this many milliseconds; 0 for never.
  unsigned signal_after_ms = 0;
  // Or once the trace (see `trace`) holds a line that begins with this.
  std::string signal_once_traced;
  int signal = SIGTERM;
  // Raise this signal (NAME:NUMBER) as the named library call returns; needs
  // `trace`.
  std::string raise_after;
  // Sleep this long (NAME:SECONDS) as the named library call returns; needs
  // `trace`.
  std::string pause_after;
  // Files the run starts with open for appending, at these descriptor numbers.
  std::vector<std::pair<int, std::filesystem::path>> inherited_files;
  // Signals the run starts with ignored, as under nohup.
  std::vector<int> ignored_signals;
  // What the run reads on its standard input in place of /dev/null.
  std::filesystem::path standard_input;
};

// A static FreeImage is inside the binary, where the preloaded tracer cannot
// see its calls; tests that trace or inject into them skip there.
#if TURNPIX_FREEIMAGE_STATIC
#define REQUIRE_CALL_TRACE() GTEST_SKIP() << "a static FreeImage is out of the tracer's sight"
#else
#define REQUIRE_CALL_TRACE() static_cast<void>(0)
#endif

// Runs turnpix with `arguments` (not counting its own name) in `directory`.
Outcome run_turnpix(const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory, const RunOptions& options = {});

// The command that run_turnpix runs, for a test that must start it from a
// script: the tool itself, or valgrind and its options before it.
std::vector<std::string> turnpix_command();

// Runs the executable at `program` in the same way.
Outcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory, const RunOptions& options = {});

// The lines of a trace file.
std::vector<std::string> read_trace(const std::filesystem::path& trace);

#endif
