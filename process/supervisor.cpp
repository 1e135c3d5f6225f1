#include "supervisor.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "confinement.h"
#include "input_file.h"
#include "memory_room.h"
#include "output_file.h"
#include "termination.h"
#include "worker_activity.h"

namespace {

constexpr int status_failure = 1;

// The input, released whichever way the run ends.
struct HeldInput {
  InputFile file;
  HeldInput() = default;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput() { close_input(file); }
};

// A run started with standard input, output or error closed would otherwise
// open the input or the temporary file in its place, and the worker would
// print into its own result.
void open_standard_descriptors() {
  for (int fd = open("/dev/null", O_RDWR | O_CLOEXEC); fd >= 0;
       fd = open("/dev/null", O_RDWR | O_CLOEXEC)) {
    if (fd > STDERR_FILENO) {
      close(fd);
      return;
    }
  }
}

// Says why the input cannot be handed to a worker; false then.
bool opened_or_reported(const char* input_path, InputOpening opening, int error,
                        std::uint64_t limit) {
  if (opening == InputOpening::unopenable) {
    std::printf("Could not load %s: %s\n", input_path, std::strerror(error));
  } else if (opening == InputOpening::too_large) {
    std::printf("%s is larger than the %s available\n", input_path, size_in_words(limit).c_str());
  }
  return opening == InputOpening::opened;
}

[[noreturn]] void become_worker(pid_t supervisor, WorkerFiles& files, int root, WorkerRun run,
                                void* context) {
  release_signal_handlers();
  block_termination_signals(false);
  // The worker outlives no supervisor, which alone could remove its output.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != supervisor) _exit(status_failure);
  limit_address_space(files.bytes_available);
  enter_empty_root(root, supervisor);
  const WorkerDescriptors descriptors{files.input_descriptor, files.output_descriptor};
  close_descriptors_but(descriptors);
  confine_worker(descriptors);
  const int status = run(files, context);
  // Straight out: the libraries' exit handlers and destructors would only
  // fault in code pages the worker never used, and it holds nothing to flush
  // but standard output.
  std::fflush(stdout);
  _exit(status);
}

// Waits for the worker to end, then reaps it with the signals blocked, so
// that a handler never kills a process that has taken its number.
int wait_for_worker(pid_t worker) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  block_termination_signals(true);
  note_worker(0);
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = waitpid(worker, &status, 0)) < 0 && errno == EINTR) {
  }
  // Never reaped, so no status to trust: a failure.
  if (reaped != worker) status = status_failure << 8;
  block_termination_signals(false);
  return status;
}

void report_crash(int signal, const char* input_path, const char* output_name) {
  const LibraryActivity activity = last_library_activity();
  if (!is_crash_signal(signal) || activity == LibraryActivity::none) return;
  char name[16];
  std::printf("turnpix: the image library crashed (%s) while ", signal_name(signal, name));
  switch (activity) {
    case LibraryActivity::loading:
      std::printf("loading %s\n", input_path);
      break;
    case LibraryActivity::rotating:
      std::printf("rotating\n");
      break;
    case LibraryActivity::saving:
      std::printf("saving %s\n", output_name);
      break;
    case LibraryActivity::none:
      break;
  }
  std::fflush(stdout);
}

}  // namespace

int run_in_confined_worker(const char* input_path, const char* output_name, WorkerRun run,
                           void* context) {
  guard_supervisor();
  open_standard_descriptors();
  HeldInput held;
  InputFile& input = held.file;
  int error = 0;
  const std::uint64_t limit = bytes_available();
  const InputOpening opening = open_input(input_path, limit, input, error);
  if (!opened_or_reported(input_path, opening, error, limit)) {
    return status_failure;
  }
  TemporaryFile output;
  WorkerFiles files;
  files.input_descriptor = input.descriptor;
  files.input_bytes = input.bytes;
  files.input_size = input.size;
  files.output_error = create_temporary_file(output_name, output);
  files.output_descriptor = output.descriptor;
  files.output_temporary_path = output.path.c_str();
  // What an input read into memory took is no longer available.
  files.bytes_available = input.bytes != nullptr ? bytes_available() : limit;
  share_worker_activity();

  std::fflush(stdout);
  const pid_t supervisor = getpid();
  block_termination_signals(true);
  // Made with the signals blocked, so that no stop leaves it behind.
  const int root = make_empty_root();
  const pid_t worker = fork();
  if (worker == 0) become_worker(supervisor, files, root, run, context);
  const int fork_error = errno;
  if (root >= 0) close(root);
  if (worker > 0) note_worker(worker);
  block_termination_signals(false);
  if (worker < 0) {
    std::printf("Could not start a worker: %s\n", std::strerror(fork_error));
    discard_temporary_file(output);
    return status_failure;
  }

  const int status = wait_for_worker(worker);
  if (WIFSIGNALED(status)) {
    discard_temporary_file(output);
    report_crash(WTERMSIG(status), input_path, output_name);
    // The worker crashed, not the supervisor: no core file of this one.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    end_by_signal(WTERMSIG(status));
  }
  const int worker_status = WIFEXITED(status) ? WEXITSTATUS(status) : status_failure;
  if (worker_status != 0) {
    discard_temporary_file(output);
    return worker_status;
  }
  // A worker that had no output to write cannot have succeeded.
  int error_of_save = files.output_error != 0 ? files.output_error : EBADF;
  if (output.descriptor >= 0) error_of_save = replace_with_temporary_file(output, output_name);
  if (error_of_save != 0) {
    std::printf("Could not save %s: %s\n", output_name, std::strerror(error_of_save));
    return status_failure;
  }
  return 0;
}
