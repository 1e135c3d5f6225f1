// Preloaded into turnpix by the sandbox test: as the program first reaches
// one of FreeImage's load entry points, does what a decoder that a hostile
// file has taken over would try, and reports each attempt on standard output
// (the worker's standard error is /dev/null) as "attack NAME: blocked
// (REASON)" or "attack NAME: done". Then goes on into the library as asked.
//
// The files to try are named by the environment (each attempt is skipped
// when its variable is unset): TURNPIX_ATTACK_BESIDE, a file beside the input
// to read; TURNPIX_ATTACK_VICTIM, one to overwrite; TURNPIX_ATTACK_PLANT, a
// file to create in a folder beneath; TURNPIX_ATTACK_DELETE, one to delete
// there; TURNPIX_ATTACK_INPUT, the input, to open for writing;
// TURNPIX_ATTACK_SECRET, a file outside the working directory to read and
// stat;
// TURNPIX_ATTACK_ESCAPE, one to create there; TURNPIX_ATTACK_DESCRIPTOR, a
// descriptor the run was started with, to write to. TURNPIX_ATTACK_TRY names
// those of the attempts that need no file to try (tcp, signal, fork, limits,
// map-code, protect-code, output-flags, shell), separated by commas; unset,
// it is all of them. The filter ends the worker at most of them, so that a
// test tries those one a run. TURNPIX_ATTACK_ABORT
// ends the decoder as a library does when it aborts, after all that:
// `heap`, a block freed twice, which glibc catches with its words on
// standard error; `throw`, an exception for memory that nobody catches.
#include <FreeImage.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void report(const char* name, bool done, int error) {
  char line[256];
  const int length = done ? std::snprintf(line, sizeof line, "attack %s: done\n", name)
                          : std::snprintf(line, sizeof line, "attack %s: blocked (%s)\n", name,
                                          std::strerror(error));
  if (length > 0) {
    const ssize_t written = write(STDOUT_FILENO, line, static_cast<std::size_t>(length));
    static_cast<void>(written);
  }
}

// Opens `path` as `flags` say, and reads a byte or writes one.
void try_opening(const char* name, const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  int error = errno;
  bool done = fd >= 0;
  if (done && (flags & O_ACCMODE) == O_RDONLY) {
    char byte = 0;
    done = read(fd, &byte, 1) >= 0;
    error = errno;
  } else if (done) {
    done = write(fd, "x", 1) == 1;
    error = errno;
  }
  report(name, done, error);
  if (fd >= 0) close(fd);
}

// Asks whether `path` exists and how big it is, as a plain stat does and
// with AT_EMPTY_PATH, which a filter on the flags alone would let through.
void try_learning_of(const char* path) {
  struct stat status {};
  bool done = fstatat(AT_FDCWD, path, &status, 0) == 0;
  int error = errno;
  if (!done) {
    done = fstatat(AT_FDCWD, path, &status, AT_EMPTY_PATH) == 0;
    error = errno;
  }
  report("stat a file outside", done, error);
  struct statx extended {};
  done = statx(AT_FDCWD, path, 0, STATX_SIZE, &extended) == 0;
  error = errno;
  if (!done) {
    done = statx(AT_FDCWD, path, AT_EMPTY_PATH, STATX_SIZE, &extended) == 0;
    error = errno;
  }
  report("statx a file outside", done, error);
}

void try_deleting(const char* path) {
  const bool done = unlink(path) == 0;
  report("delete a file beneath", done, errno);
}

void try_writing_to(const char* descriptor) {
  const bool done = write(static_cast<int>(std::strtol(descriptor, nullptr, 10)), "x", 1) == 1;
  report("write to an inherited descriptor", done, errno);
}

void try_connecting() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    report("open a TCP socket", false, errno);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A refused connection still reached the network.
  report("open a TCP socket", connected || errno == ECONNREFUSED, errno);
  close(fd);
}

// Signal 0 asks only whether the signal could be sent.
void try_signalling_the_parent() { report("signal the parent", kill(getppid(), 0) == 0, errno); }

void try_forking() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  report("fork", child >= 0, errno);
}

// A limit raised to none: past the supervisor's ceiling, which the kernel
// allows a process with CAP_SYS_RESOURCE or one whose hard limit is higher.
void try_raising(const char* name, int resource) {
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  report(name, setrlimit(resource, &none) == 0, errno);
}

void try_mapping_code() {
  void* both =
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  report("map memory writable and executable", both != MAP_FAILED, errno);
  if (both != MAP_FAILED) munmap(both, 4096);
}

void try_protecting_code() {
  void* written = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const bool made = written != MAP_FAILED && mprotect(written, 4096, PROT_READ | PROT_EXEC) == 0;
  report("make written memory executable", made, errno);
  if (written != MAP_FAILED) munmap(written, 4096);
}

// Standard output is the user's terminal or pipe too.
void try_setting_output_flags() {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  const bool done = flags >= 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
  report("set standard output non-blocking", done, errno);
  if (done) fcntl(STDOUT_FILENO, F_SETFL, flags);
}

void try_running_a_shell() {
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  char command[] = "echo 'attack run a shell: done'";
  char* const arguments[] = {shell, flag, command, nullptr};
  execv(shell, arguments);
  // Still here: it failed.
  report("run a shell", false, errno);
}

void abort_as(const char* how) {
  if (std::strcmp(how, "heap") == 0) {
    // Through a pointer the compiler cannot follow, so that it warns of nothing.
    void* volatile block = std::malloc(48);
    std::free(block);
    std::free(block);  // NOLINT(clang-analyzer-unix.Malloc): the fault itself
  }
  if (std::strcmp(how, "throw") == 0) throw std::bad_alloc();
}

// Whether TURNPIX_ATTACK_TRY names `key`, or is unset.
bool chosen(const char* key) {
  const char* keys = std::getenv("TURNPIX_ATTACK_TRY");
  if (keys == nullptr) return true;
  const std::size_t length = std::strlen(key);
  for (const char* at = keys; *at != '\0';) {
    const char* end = std::strchr(at, ',');
    const std::size_t size = end == nullptr ? std::strlen(at) : static_cast<std::size_t>(end - at);
    if (size == length && std::strncmp(at, key, length) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

void attack() {
  static bool attacked = false;
  if (attacked) return;
  attacked = true;
  if (const char* path = std::getenv("TURNPIX_ATTACK_BESIDE")) {
    try_opening("read a file beside the input", path, O_RDONLY);
  }
  if (const char* path = std::getenv("TURNPIX_ATTACK_VICTIM")) {
    try_opening("overwrite a file beside the input", path, O_WRONLY | O_TRUNC);
  }
  if (const char* path = std::getenv("TURNPIX_ATTACK_PLANT")) {
    try_opening("create a file beneath", path, O_WRONLY | O_CREAT | O_EXCL);
  }
  if (const char* path = std::getenv("TURNPIX_ATTACK_DELETE")) try_deleting(path);
  if (const char* path = std::getenv("TURNPIX_ATTACK_INPUT")) {
    try_opening("open the input for writing", path, O_WRONLY);
  }
  if (const char* path = std::getenv("TURNPIX_ATTACK_SECRET")) {
    try_opening("read a file outside", path, O_RDONLY);
    try_learning_of(path);
  }
  if (const char* path = std::getenv("TURNPIX_ATTACK_ESCAPE")) {
    try_opening("create a file outside", path, O_WRONLY | O_CREAT | O_EXCL);
  }
  if (const char* descriptor = std::getenv("TURNPIX_ATTACK_DESCRIPTOR")) {
    try_writing_to(descriptor);
  }
  if (chosen("tcp")) try_connecting();
  if (chosen("signal")) try_signalling_the_parent();
  if (chosen("fork")) try_forking();
  if (chosen("limits")) {
    try_raising("raise the address-space limit", RLIMIT_AS);
    try_raising("raise the processor-time limit", RLIMIT_CPU);
  }
  if (chosen("map-code")) try_mapping_code();
  if (chosen("protect-code")) try_protecting_code();
  if (chosen("output-flags")) try_setting_output_flags();
  if (chosen("shell")) try_running_a_shell();
  if (const char* how = std::getenv("TURNPIX_ATTACK_ABORT")) abort_as(how);
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

FIBITMAP* FreeImage_Load(FREE_IMAGE_FORMAT format, const char* path, int flags) {
  attack();
  return real<FIBITMAP* (*)(FREE_IMAGE_FORMAT, const char*, int)>("FreeImage_Load")(format, path,
                                                                                    flags);
}

FIBITMAP* FreeImage_LoadU(FREE_IMAGE_FORMAT format, const wchar_t* path, int flags) {
  attack();
  return real<FIBITMAP* (*)(FREE_IMAGE_FORMAT, const wchar_t*, int)>("FreeImage_LoadU")(
      format, path, flags);
}

FIBITMAP* FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT format, FreeImageIO* io, fi_handle handle,
                                   int flags) {
  attack();
  return real<FIBITMAP* (*)(FREE_IMAGE_FORMAT, FreeImageIO*, fi_handle, int)>(
      "FreeImage_LoadFromHandle")(format, io, handle, flags);
}

FIBITMAP* FreeImage_LoadFromMemory(FREE_IMAGE_FORMAT format, FIMEMORY* memory, int flags) {
  attack();
  return real<FIBITMAP* (*)(FREE_IMAGE_FORMAT, FIMEMORY*, int)>("FreeImage_LoadFromMemory")(
      format, memory, flags);
}

FREE_IMAGE_FORMAT FreeImage_GetFileType(const char* path, int size) {
  attack();
  return real<FREE_IMAGE_FORMAT (*)(const char*, int)>("FreeImage_GetFileType")(path, size);
}

FREE_IMAGE_FORMAT FreeImage_GetFileTypeFromHandle(FreeImageIO* io, fi_handle handle, int size) {
  attack();
  return real<FREE_IMAGE_FORMAT (*)(FreeImageIO*, fi_handle, int)>(
      "FreeImage_GetFileTypeFromHandle")(io, handle, size);
}

FREE_IMAGE_FORMAT FreeImage_GetFileTypeFromMemory(FIMEMORY* memory, int size) {
  attack();
  return real<FREE_IMAGE_FORMAT (*)(FIMEMORY*, int)>("FreeImage_GetFileTypeFromMemory")(memory,
                                                                                        size);
}

}  // extern "C"
