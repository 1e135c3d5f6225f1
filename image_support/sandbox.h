// turnpix hands untrusted files to decoders that corrupt memory on malformed
// input. Once the input is known, and before it is opened, the run confines
// itself to what it needs, so that a decoder a hostile file has taken over
// can do no more: read the input, create, write and replace files in the
// working directory, and make the system calls of a run. Best effort: what
// the running kernel lacks is left out, silently.
#ifndef TURNPIX_SANDBOX_H
#define TURNPIX_SANDBOX_H

// Landlock (Linux 5.13 and later, the best ABI the kernel offers): reading
// `input_path`, and creating, writing, reading and removing files beneath the
// working directory; nothing else on the file system, no TCP. Then seccomp:
// an allow-list of system calls, the rest failing with EPERM (execve,
// sockets, ptrace, new processes and the like).
void enter_sandbox(const char* input_path);

// A backstop for what the header check cannot see (formats without a
// header-only read, decoders that take more than the pixels): the address
// space may grow by `bytes` beyond what is mapped now, and an allocation past
// that fails instead of pressing the whole machine. Not under valgrind or a
// sanitizer, whose runtimes reserve far more address space than they use.
void limit_address_space(unsigned long long bytes);

#endif
