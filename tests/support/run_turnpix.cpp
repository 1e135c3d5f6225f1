#include "run_turnpix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Sets NAME=value in `environment`, or adds `value` to an existing entry
// after `separator` when one is given.
void set_variable(std::vector<std::string>& environment, const std::string& name,
                  const std::string& value, const char* separator = nullptr) {
  const std::string prefix = name + "=";
  for (std::string& entry : environment) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      entry = separator != nullptr && entry.size() > prefix.size() ? entry + separator + value
                                                                   : prefix + value;
      return;
    }
  }
  environment.push_back(prefix + value);
}

}  // namespace

std::vector<std::string> turnpix_command() {
  // TURNPIX_TEST_VALGRIND runs every process under memcheck: any memory error
  // or definite leak then ends it with status 99, which no run expects.
  if (std::getenv("TURNPIX_TEST_VALGRIND") != nullptr) {
    std::vector<std::string> command{
        TURNPIX_VALGRIND,
        "--quiet",
        "--trace-children=yes",
        "--error-exitcode=99",
        "--leak-check=full",
        "--show-leak-kinds=definite",
        "--errors-for-leak-kinds=definite",
        std::string("--suppressions=") + TURNPIX_VALGRIND_SUPPRESSIONS};
    const char* static_suppressions = TURNPIX_VALGRIND_STATIC_SUPPRESSIONS;
    if (*static_suppressions != '\0') {
      command.push_back(std::string("--suppressions=") + static_suppressions);
    }
    command.emplace_back(TURNPIX_BINARY);
    return command;
  }
  return {TURNPIX_BINARY};
}

Outcome run_turnpix(const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory, const RunOptions& options) {
  std::vector<std::string> command = turnpix_command();
  const std::string program = command.front();
  command.erase(command.begin());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_program(program, command, directory, options);
}

Outcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory, const RunOptions& options) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  std::vector<std::string> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.emplace_back(*entry);
  for (const std::string& entry : options.environment) {
    const auto equals = entry.find('=');
    set_variable(envp, entry.substr(0, equals), entry.substr(equals + 1));
  }
  if (!options.trace.empty()) {
    set_variable(envp, "LD_PRELOAD", CALL_TRACE_LIBRARY, ":");
    set_variable(envp, "TURNPIX_TRACE", options.trace.string());
    // A sanitized tool sees the tracer loaded before its sanitizer runtime;
    // that is harmless here, as the tracer replaces no function of the C library.
    set_variable(envp, "ASAN_OPTIONS", "verify_asan_link_order=0", ":");
  }
  // A sanitized tool, like a plain one, gets no memory rather than an abort
  // when the library asks for more than there is.
  set_variable(envp, "ASAN_OPTIONS", "allocator_may_return_null=1", ":");
  if (!options.fail.empty()) set_variable(envp, "TURNPIX_TRACE_FAIL", options.fail);
  if (!options.raise_after.empty()) set_variable(envp, "TURNPIX_TRACE_RAISE", options.raise_after);
  if (!options.pause_after.empty()) set_variable(envp, "TURNPIX_TRACE_PAUSE", options.pause_after);

  // Output goes to files outside the working directory, which then holds only
  // what the program itself wrote there.
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";
  std::vector<char*> child_argv = pointers_to(argv);
  std::vector<char*> child_envp = pointers_to(envp);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open(
        options.standard_input.empty() ? "/dev/null" : options.standard_input.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || dup2(in, STDIN_FILENO) < 0 ||
        dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    for (const auto& [number, file] : options.inherited_files) {
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd < 0 || (fd != number && (dup2(fd, number) < 0 || close(fd) != 0))) _exit(127);
    }
    for (const int number : options.ignored_signals) signal(number, SIG_IGN);
    // The alarm outlives execve and ends the tool when the limit is up.
    if (options.time_limit > 0) alarm(options.time_limit);
    // A run the test ends by a signal leaves no core file in its directory.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit > 0) {
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
#ifndef __SANITIZE_ADDRESS__
    if (options.memory_limit > 0) {
      const rlimit limit{options.memory_limit, options.memory_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
#endif
    execve(child_argv[0], child_argv.data(), child_envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (options.signal_after_ms > 0) {
    usleep(options.signal_after_ms * 1000);
    kill(child, options.signal);
  }
  if (!options.signal_once_traced.empty()) {
    const auto traced = [&options] {
      const std::vector<std::string> lines = read_trace(options.trace);
      return std::any_of(lines.begin(), lines.end(), [&options](const std::string& line) {
        return line.rfind(options.signal_once_traced, 0) == 0;
      });
    };
    // Looked at without reaping, so that the number is still the child's.
    const auto running = [child] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    };
    while (running() && !traced()) usleep(10 * 1000);
    if (running()) kill(child, options.signal);
  }
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }

  Outcome run;
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

std::vector<std::string> read_trace(const std::filesystem::path& trace) {
  // The count of bytes of text, then the text (see call_trace.cpp).
  const std::string file = read_file(trace);
  std::uint64_t used = 0;
  if (file.size() < sizeof used) return {};
  std::memcpy(&used, file.data(), sizeof used);
  std::istringstream in(file.substr(sizeof used, static_cast<std::size_t>(used)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
