#include "termination.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::array<int, 8> crash_signals{SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                           SIGABRT, SIGTRAP, SIGSYS, SIGKILL};

// Every signal whose default action ends the process, but SIGKILL, which
// cannot be caught, and SIGXFSZ, which is ignored.
constexpr std::array<int, 21> ending_signals{
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Read by the handler; written only with the signals blocked.
volatile pid_t worker_pid = 0;
char temporary_path[4096];
volatile std::sig_atomic_t have_temporary_file = 0;

// Which signals got our handler, so that the worker can put them back.
std::array<bool, 65> handled{};

// A fault raises these in the thread that made it; blocking them would not
// stop them.
bool can_block(int number) {
  return number != SIGSEGV && number != SIGBUS && number != SIGFPE && number != SIGILL &&
         number != SIGTRAP && number != SIGSYS;
}

template <typename Visit>
void for_each_handled_signal(Visit visit) {
  for (const int number : ending_signals) visit(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) visit(number);
}

void on_signal(int number) {
  const pid_t worker = worker_pid;
  if (worker > 0) {
    kill(worker, SIGKILL);
    while (waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (have_temporary_file != 0) unlink(temporary_path);
  end_by_signal(number);
}

void install(int number) {
  struct sigaction current {};
  if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Every other handled signal waits while the handler cleans up.
  for_each_handled_signal([&action](int other) {
    if (can_block(other)) sigaddset(&action.sa_mask, other);
  });
  if (sigaction(number, &action, nullptr) == 0 && number < static_cast<int>(handled.size())) {
    handled[static_cast<std::size_t>(number)] = true;
  }
}

}  // namespace

void guard_supervisor() {
  for_each_handled_signal(install);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
}

void release_signal_handlers() {
  for (std::size_t number = 1; number < handled.size(); ++number) {
    if (handled[number]) std::signal(static_cast<int>(number), SIG_DFL);
  }
}

void note_worker(pid_t worker) { worker_pid = worker; }

void note_temporary_file(const char* path) {
  have_temporary_file = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path == nullptr) return;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof temporary_path) return;
  std::memcpy(temporary_path, path, length + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  have_temporary_file = 1;
}

void block_termination_signals(bool blocked) {
  // Unblocking restores the mask the process had, which may block some of
  // these signals itself.
  static sigset_t before;
  if (!blocked) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  for_each_handled_signal([&set](int number) {
    if (can_block(number)) sigaddset(&set, number);
  });
  sigprocmask(SIG_BLOCK, &set, &before);
}

void end_by_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(number);
  // Still here: the signal is ignored by default, or dropped, as a PID 1
  // drops a default-action signal it sends itself.
  _exit(128 + number);
}

const char* signal_name(int number, char (&buffer)[16]) {
  const char* abbreviation = sigabbrev_np(number);
  if (abbreviation != nullptr && number < SIGRTMIN) {
    std::snprintf(buffer, sizeof buffer, "SIG%s", abbreviation);
  } else {
    std::snprintf(buffer, sizeof buffer, "signal %d", number);
  }
  return buffer;
}

bool is_crash_signal(int number) {
  return std::any_of(crash_signals.begin(), crash_signals.end(),
                     [number](int crash) { return crash == number; });
}
