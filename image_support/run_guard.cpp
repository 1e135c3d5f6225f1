#include "run_guard.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace {

struct NamedSignal {
  int number;
  const char* name;
};

constexpr std::array<NamedSignal, 5> crash_signals{{{SIGSEGV, "SIGSEGV"},
                                                    {SIGBUS, "SIGBUS"},
                                                    {SIGFPE, "SIGFPE"},
                                                    {SIGILL, "SIGILL"},
                                                    {SIGABRT, "SIGABRT"}}};

// Signals whose default action ends the process, which may arrive while the
// temporary file exists.
constexpr std::array<int, 6> termination_signals{SIGHUP,  SIGINT,  SIGTERM,
                                                 SIGPIPE, SIGALRM, SIGXCPU};

// Read by the handlers; written only with the signals concerned unable to see
// a half-made value (pointers are written whole, the path before its flag).
const char* volatile library_activity = nullptr;
const char* volatile library_subject = nullptr;
char temporary_path[4096];
volatile std::sig_atomic_t have_temporary_file = 0;

// A stack of its own, so that a crash by stack overflow is reported too.
alignas(16) char handler_stack[64 * 1024];

void write_text(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

const char* crash_name(int number) {
  for (const NamedSignal& crash : crash_signals) {
    if (crash.number == number) return crash.name;
  }
  return "signal";
}

void remove_temporary_file() {
  if (have_temporary_file != 0) unlink(temporary_path);
}

// The handlers are installed with SA_RESETHAND and SA_NODEFER: the default
// action is back in place, so raising the signal again ends the process by it.
void on_crash(int number) {
  const char* activity = library_activity;
  const char* subject = library_subject;
  if (activity != nullptr) {
    write_text("turnpix: the image library crashed (");
    write_text(crash_name(number));
    write_text(") while ");
    write_text(activity);
    if (subject != nullptr) {
      write_text(" ");
      write_text(subject);
    }
    write_text("\n");
  }
  remove_temporary_file();
  raise(number);
}

void on_termination(int number) {
  remove_temporary_file();
  raise(number);
}

void install(int number, void (*handler)(int)) {
  struct sigaction current {};
  if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
  sigaction(number, &action, nullptr);
}

}  // namespace

void guard_run() {
  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  sigaltstack(&stack, nullptr);
  for (const NamedSignal& crash : crash_signals) install(crash.number, on_crash);
  for (const int number : termination_signals) install(number, on_termination);
  std::signal(SIGXFSZ, SIG_IGN);
}

void note_library_activity(const char* activity, const char* subject) {
  library_activity = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  library_subject = subject;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  library_activity = activity;
}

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
  for (const int number : termination_signals) sigaddset(&set, number);
  sigprocmask(SIG_BLOCK, &set, &before);
}
