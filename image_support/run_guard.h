// Signals during a run. The library may crash on a hostile file, and a user
// may interrupt a save; either way the run must say what happened and leave
// no temporary file behind, and it still ends by the signal, so that a shell
// sees 128 + N.
#ifndef TURNPIX_RUN_GUARD_H
#define TURNPIX_RUN_GUARD_H

// Installs the handlers: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) report the crash; SIGINT, SIGTERM, SIGHUP and the other signals
// that end a process quietly remove the temporary file. A signal that was
// ignored when the process started stays ignored. SIGXFSZ is ignored, so that
// a write beyond the file-size limit fails with EFBIG and is reported.
void guard_run();

// What the library is doing, for the crash report: "loading" with the input
// path, "rotating" with none, "saving" with the output name. Both texts must
// outlive the run (string literals, argv). A null `activity` means the
// library is not at work, and a crash then prints nothing.
void note_library_activity(const char* activity, const char* subject);

// The temporary file to remove should a signal end the run; null for none.
// Call with the termination signals blocked (see block_termination_signals).
void note_temporary_file(const char* path);

// Blocks or unblocks SIGINT, SIGTERM, SIGHUP and their kind, around creating
// and renaming the temporary file, so that no signal falls between creating it
// and noting it.
void block_termination_signals(bool blocked);

#endif
