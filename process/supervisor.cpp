#include "supervisor.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include "confinement.h"
#include "heap_budget.h"
#include "input_file.h"
#include "memory_refusal.h"
#include "memory_room.h"
#include "output_file.h"
#include "termination.h"
#include "time_budget.h"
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

// Says why the input cannot be handed to a worker, and gives the run's
// status then; 0 where it can.
int opened_or_reported(const char* input_path, InputOpening opening, int error,
                       std::uint64_t limit) {
  if (opening == InputOpening::unopenable) {
    std::printf("Could not load %s: %s\n", input_path, std::strerror(error));
    return status_failure;
  }
  if (opening == InputOpening::too_large) {
    std::printf("%s is larger than the %s available\n", input_path, size_in_words(limit).c_str());
    return memory_refusal_status();
  }
  return 0;
}

// What reading any header may take, before a claim sets the budget: what
// the file's own bytes can account for (its metadata, a strip read whole),
// and a base for the libraries.
std::uint64_t heap_before_claim(const WorkerFiles& files) {
  constexpr double base = 64.0 * 1024 * 1024;
  const auto input = static_cast<double>(files.input_size);
  return static_cast<std::uint64_t>((base + 2 * input) * files.budget_scale);
}

// The most pixels the run could admit: a bit each, source and result, in the
// memory available.
std::uint64_t most_pixels(const WorkerFiles& files) {
  const std::uint64_t bytes = files.bytes_available;
  return bytes > UINT64_MAX / 4 ? UINT64_MAX : bytes * 4;
}

// The processor time any header may take, and the most the largest image the
// run could admit may.
unsigned least_processor_seconds(const WorkerFiles& files) {
  return processor_seconds_for(0, 0, files.budget_scale);
}
unsigned most_processor_seconds(const WorkerFiles& files) {
  return processor_seconds_for(most_pixels(files), files.bytes_available, files.budget_scale);
}

// The processor time a run may take: what the worker noted for its claim,
// within those two.
unsigned processor_seconds_allowed(const RunBudget& budget, const WorkerFiles& files) {
  unsigned allowed = std::min(most_processor_seconds(files),
                              std::max(least_processor_seconds(files), budget.processor_seconds));
  // Or less, where whoever started the run set a lower limit, which the
  // worker keeps.
  rlimit limit{};
  if (getrlimit(RLIMIT_CPU, &limit) == 0 && limit.rlim_cur < allowed) {
    allowed = static_cast<unsigned>(limit.rlim_cur);
  }
  return allowed;
}

// An exception no one caught: the library's own, or one it let through. One
// for memory is the budget's refusal, or the kernel's, and is reported so.
[[noreturn]] void on_uncaught_exception() {
  if (const std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      note_heap_refusal();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a crash, as it ends
    }
  }
  std::abort();
}

[[noreturn]] void become_worker(pid_t supervisor, WorkerFiles& files, int root, WorkerRun run,
                                void* context) {
  release_signal_handlers();
  block_termination_signals(false);
  // The worker outlives no supervisor, which alone could remove its output.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != supervisor) _exit(status_failure);
  on_heap_refusal(note_heap_refusal);
  std::set_terminate(on_uncaught_exception);
  silence_standard_error();
  // One arena for every thread: each further one reserves 64 MiB of address
  // space that the budget would have to allow for.
  mallopt(M_ARENA_MAX, 1);
  limit_heap_growth(heap_before_claim(files));
  limit_processor_time(least_processor_seconds(files), most_processor_seconds(files));
  limit_address_space(files.bytes_available);
  const bool in_empty_root = enter_empty_root(root, supervisor);
  const WorkerDescriptors descriptors{files.input_descriptor, files.output_descriptor};
  close_descriptors_but(descriptors);
  // A worker left open to the system is not trusted with the input's bytes.
  if (const char* missing = confinement_missing(confine_worker(descriptors, in_empty_root))) {
    std::printf(
        "turnpix: the worker could not be confined (%s); TURNPIX_UNCONFINED=1 runs it anyway\n",
        missing);
    std::fflush(stdout);
    _exit(status_failure);
  }
  const int status = run(files, context);
  // Straight out: the libraries' exit handlers and destructors would only
  // fault in code pages the worker never used, and it holds nothing to flush
  // but standard output.
  std::fflush(stdout);
  _exit(status);
}

// How a worker ended: its wait status, the processor time it took, and
// whether the supervisor stopped it for taking too long.
struct WorkerEnd {
  int status = 0;
  double processor_seconds = 0;
  bool out_of_time = false;
};

double seconds_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits until the worker ends or its wall-clock budget runs out, which the
// claim it notes may lengthen; kills it then. Where the kernel has no
// process descriptors (before Linux 5.3), or under valgrind, it waits on.
void wait_within_budget(pid_t worker, const WorkerFiles& files, WorkerEnd& end) {
  if (running_under_valgrind()) return;
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, worker, 0));
  if (descriptor < 0) return;
  const double start = seconds_now();
  for (;;) {
    const unsigned allowed = wall_seconds_for(
        processor_seconds_allowed(worker_report().budget, files), files.budget_scale);
    const double left = start + allowed - seconds_now();
    if (left <= 0) {
      kill(worker, SIGKILL);
      end.out_of_time = true;
      break;
    }
    pollfd ended{descriptor, POLLIN, 0};
    const int milliseconds = static_cast<int>(std::min(left * 1000 + 1, double{INT_MAX}));
    const int ready = poll(&ended, 1, milliseconds);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  close(descriptor);
}

// Waits for the worker to end, then reaps it with the signals blocked, so
// that a handler never kills a process that has taken its number.
WorkerEnd wait_for_worker(pid_t worker, const WorkerFiles& files) {
  WorkerEnd end;
  wait_within_budget(worker, files, end);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  rusage usage{};
  {
    const TerminationSignalsBlocked blocked;
    note_worker(0);
    pid_t reaped = -1;
    while ((reaped = wait4(worker, &end.status, 0, &usage)) < 0 && errno == EINTR) {
    }
    // Never reaped, so no status to trust: a failure.
    if (reaped != worker) end.status = status_failure << 8;
  }
  end.processor_seconds =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return end;
}

// "loading INPUT", "rotating INPUT", "saving rotated.tif".
void print_stage(LibraryActivity stage, const char* input_path, const char* output_name) {
  switch (stage) {
    case LibraryActivity::rotating:
      std::printf("rotating %s", input_path);
      break;
    case LibraryActivity::saving:
      std::printf("saving %s", output_name);
      break;
    case LibraryActivity::loading:
    case LibraryActivity::none:
      std::printf("loading %s", input_path);
      break;
  }
}

// Says why a worker its budget stopped was stopped; false where it was not.
bool reported_over_budget(const WorkerEnd& end, const WorkerFiles& files, const char* input_path,
                          const char* output_name) {
  const WorkerReport report = worker_report();
  const unsigned processor_seconds = processor_seconds_allowed(report.budget, files);
  const bool signalled = WIFSIGNALED(end.status);
  // The hard limit, a second past the soft one, kills a worker that ignored
  // SIGXCPU.
  const bool out_of_processor_time =
      signalled &&
      (WTERMSIG(end.status) == SIGXCPU ||
       (WTERMSIG(end.status) == SIGKILL && end.processor_seconds >= processor_seconds));
  if (!end.out_of_time && !out_of_processor_time && !report.heap_refused) return false;
  std::printf("turnpix: ");
  if (end.out_of_time) {
    print_stage(report.stage, input_path, output_name);
    std::printf(" took more than %u s; stopped\n",
                wall_seconds_for(processor_seconds, files.budget_scale));
  } else if (out_of_processor_time) {
    print_stage(report.stage, input_path, output_name);
    std::printf(" took more than %u s of processor time; stopped\n", processor_seconds);
  } else if (report.refused_before_claim) {
    std::printf("reading the header of %s needed more than %s; stopped\n", input_path,
                size_in_words(heap_before_claim(files)).c_str());
  } else {
    print_stage(report.refused_in, input_path, output_name);
    std::printf(
        " needed more memory than the %s its claim of %u x %u pixels of %u bits allows; "
        "stopped\n",
        size_in_words(report.budget.heap_bytes).c_str(), report.budget.width, report.budget.height,
        report.budget.bpp);
  }
  std::fflush(stdout);
  return true;
}

void report_crash(int signal, const char* input_path, const char* output_name) {
  const LibraryActivity activity = last_library_activity();
  if (!is_crash_signal(signal) || activity == LibraryActivity::none) return;
  char name[16];
  // The filter ends a worker that makes a call outside it with SIGSYS.
  if (signal == SIGSYS) {
    std::printf("turnpix: the worker made a call its confinement forbids while ");
  } else {
    std::printf("turnpix: the image library crashed (%s) while ", signal_name(signal, name));
  }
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

namespace {

// What the worker is handed: the input opened, the temporary output made,
// and the run's limits.
WorkerFiles files_for_worker(const InputFile& input, TemporaryFile& output, const char* output_name,
                             std::uint64_t limit) {
  WorkerFiles files;
  files.input_descriptor = input.descriptor;
  files.input_bytes = input.bytes;
  files.input_size = input.size;
  // A file's size too, for the bytes of it the budget allows.
  struct stat file_status {};
  if (input.descriptor >= 0 && fstat(input.descriptor, &file_status) == 0 &&
      file_status.st_size > 0) {
    files.input_size = static_cast<std::size_t>(file_status.st_size);
  }
  files.output_error = output.create(output_name);
  files.output_descriptor = output.descriptor();
  files.output_temporary_path = output.path().c_str();
  // What an input read into memory took is no longer available.
  files.bytes_available = input.bytes != nullptr ? bytes_available() : limit;
  files.budget_scale = budget_scale();
  files.most_pixels = most_pixels_allowed();
  return files;
}

// Forks the worker, which runs `run` confined and never returns here; the
// worker's process, or -1 said so.
pid_t start_worker(WorkerFiles& files, WorkerRun run, void* context) {
  std::fflush(stdout);
  const pid_t supervisor = getpid();
  pid_t worker = -1;
  int fork_error = 0;
  {
    const TerminationSignalsBlocked blocked;
    // Made with the signals blocked, so that no stop leaves it behind.
    const int root = make_empty_root();
    worker = fork();
    if (worker == 0) become_worker(supervisor, files, root, run, context);
    fork_error = errno;
    if (root >= 0) close(root);
    if (worker > 0) note_worker(worker);
  }
  if (worker < 0) std::printf("Could not start a worker: %s\n", std::strerror(fork_error));
  return worker;
}

// A worker that crashed is named, and the supervisor ends by its signal.
[[noreturn]] void end_as_crashed(int signal, TemporaryFile& output, const char* input_path,
                                 const char* output_name) {
  // end_by_signal leaves no destructor to run.
  output.discard();
  report_crash(signal, input_path, output_name);
  // The worker crashed, not the supervisor: no core file of this one.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  end_by_signal(signal);
}

// The result renamed onto its name, or the status of why not, said so. A
// worker that had no output to write cannot have succeeded.
int put_result_in_place(TemporaryFile& output, const WorkerFiles& files, const char* output_name) {
  Placement saved{files.output_error != 0 ? files.output_error : EBADF};
  if (output.descriptor() >= 0) saved = output.put_in_place(output_name, !caller_syncs_results());
  if (saved.error == 0) return 0;
  std::printf(
      saved.in_place ? "Could not sync the directory of %s: %s\n" : "Could not save %s: %s\n",
      output_name, std::strerror(saved.error));
  return status_failure;
}

}  // namespace

// The run: open the input and the temporary output, start the worker, wait
// for its end within its budget, name a crash, and put the result in place.
int run_in_confined_worker(const char* input_path, const char* output_name, WorkerRun run,
                           void* context) {
  guard_supervisor();
  open_standard_descriptors();
  HeldInput held;
  InputFile& input = held.file;
  int error = 0;
  const std::uint64_t limit = bytes_available();
  const InputOpening opening = open_input(input_path, limit, input, error);
  if (const int refused = opened_or_reported(input_path, opening, error, limit); refused != 0) {
    return refused;
  }
  TemporaryFile output;
  WorkerFiles files = files_for_worker(input, output, output_name, limit);
  share_worker_activity();

  const pid_t worker = start_worker(files, run, context);
  if (worker < 0) return status_failure;

  const WorkerEnd end = wait_for_worker(worker, files);
  const int status = end.status;
  if (reported_over_budget(end, files, input_path, output_name)) return status_failure;
  if (WIFSIGNALED(status)) end_as_crashed(WTERMSIG(status), output, input_path, output_name);
  const int worker_status = WIFEXITED(status) ? WEXITSTATUS(status) : status_failure;
  if (worker_status != 0) return worker_status;
  return put_result_in_place(output, files, output_name);
}
