// Signals to the supervisor. Whatever ends it, a user's interrupt or a
// signal the worker died by, it first kills the worker and removes the
// temporary file, and then ends by that signal, so that a shell sees 128 + N.
#ifndef TURNPIX_TERMINATION_H
#define TURNPIX_TERMINATION_H

#include <sys/types.h>

// Installs the handlers for every signal whose default action ends the
// process. A signal that was ignored when the process started stays ignored.
// SIGXFSZ is ignored, so that a write beyond the file-size limit fails with
// EFBIG and is reported; SIGCHLD is set to its default, so that the worker
// can be waited for.
void guard_supervisor();

// In the worker: every handler guard_supervisor installed back to the
// default action, ignored signals still ignored.
void release_signal_handlers();

// The worker to kill, or 0 for none. Call with the termination signals blocked.
void note_worker(pid_t worker);

// The temporary file to remove, or null for none. Call with the termination
// signals blocked.
void note_temporary_file(const char* path);

// Blocks every handled signal that can be blocked, or restores the mask the
// process had before.
void block_termination_signals(bool blocked);

// The handled signals blocked for as long as this lives, then the mask the
// process had before; not to be nested.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked() { block_termination_signals(true); }
  ~TerminationSignalsBlocked() { block_termination_signals(false); }
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;
};

// Ends the process by `number` as its default action would; with a status of
// 128 + `number` where the signal is ignored or has no effect (as PID 1 of a
// namespace). Async-signal-safe.
[[noreturn]] void end_by_signal(int number);

// "SIGSEGV", or "signal N".
const char* signal_name(int number, char (&buffer)[16]);

// Whether a death by `number` means that the worker crashed rather than was
// stopped: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGKILL.
bool is_crash_signal(int number);

#endif
