// turnpix hands untrusted files to decoders that corrupt memory on malformed
// input, so they run in a worker process that can do no more than its job:
// read the input and write its own result through the descriptors it was
// handed, print to standard output, and make the system calls of a run.
// What the running kernel lacks is left out, but the worker decodes only
// with its system calls filtered and the file system closed to it
// (confinement_missing).
#ifndef TURNPIX_CONFINEMENT_H
#define TURNPIX_CONFINEMENT_H

#include <sys/types.h>

// The descriptors the worker keeps beside standard output and standard
// error; -1 for none.
struct WorkerDescriptors {
  int input = -1;
  int output = -1;
};

// A directory for the worker's root that has nothing in it and can hold
// nothing: made beside the output, opened, and removed at once. Its
// descriptor, or -1.
int make_empty_root();

// Makes `root` (from make_empty_root) the worker's root and working directory,
// in a user namespace of its own where the worker may not chroot otherwise,
// and closes it: every path the worker names, stat's too, which neither
// Landlock nor the system-call filter can refuse, then finds nothing. Left
// out where it cannot be done (no user namespaces, or one without its
// rights), and under valgrind; whether it was done. The worker ends where
// its parent-death signal cannot be set again.
bool enter_empty_root(int root, pid_t supervisor);

// What the confinement put in force, for the layers after it to rely on.
struct Confinement {
  bool empty_root = false;    // every path finds nothing
  bool landlock = false;      // no path may be opened, made or removed
  bool system_calls = false;  // the allow-list is loaded
};

// Standard error, which the worker shares with the user, becomes /dev/null:
// turnpix says nothing there, and what a library says there as it aborts
// (glibc's words for a corrupted heap, the C++ runtime's for an exception
// it could not deliver) the supervisor's crash or budget line says instead.
// Not in a sanitized build, whose reports are for the developer.
void silence_standard_error();

// What the worker must have before it decodes: its system calls filtered,
// and the file system closed to it by the empty root, Landlock or both. The
// words of what is missing, or null where it has them, where it runs under
// valgrind or in a sanitized build (which confine nothing), or where
// TURNPIX_UNCONFINED=1 says to run it anyway.
const char* confinement_missing(const Confinement& confinement);

// Closes every other descriptor the worker inherited, standard input too.
void close_descriptors_but(const WorkerDescriptors& descriptors);

// Landlock (Linux 5.13 and later, the best ABI the kernel offers): no path
// may be opened, made or removed, no TCP used, no outside process signalled.
// Then seccomp: an allow-list of system calls, reads and writes on the
// worker's own descriptors only, the rest failing with EPERM (open, execve,
// sockets, ptrace, new processes and the like).
// Outside the empty root (`in_empty_root` false) stat answers for a
// descriptor alone: any path fails. What it put in force.
Confinement confine_worker(const WorkerDescriptors& descriptors, bool in_empty_root);

// A backstop for what the header check cannot see (formats without a
// header-only read, decoders that take more than the pixels): the address
// space may grow by `bytes` beyond what is mapped now, and an allocation past
// that fails instead of pressing the whole machine. Not under valgrind or a
// sanitizer, whose runtimes reserve far more address space than they use.
void limit_address_space(unsigned long long bytes);

// The worker's processor time: `seconds` until its claim is read, and never
// more than `most_seconds`, the budget of the largest image the run could
// admit. Past it the kernel stops the worker with SIGXCPU. Not under
// valgrind, which runs a program many times slower.
void limit_processor_time(unsigned seconds, unsigned most_seconds);

// Once the claim is read: the address space may grow by the heap the claim
// needs (and the allocator's own slack) beyond what was mapped at the start,
// never past the first limit, and the processor time is what the claim
// allows, never past its most.
void budget_worker(unsigned long long heap_bytes, unsigned processor_seconds);

// Whether the program runs under valgrind, where the confinement and the
// time budget stand aside.
bool running_under_valgrind();

#endif
