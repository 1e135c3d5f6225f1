// Preloaded into turnpix by the sandbox test: as the program first calls
// FreeImage_Load, does what a decoder that a hostile file has taken over
// would try, and reports each attempt on standard error as
// "attack NAME: blocked (REASON)" or "attack NAME: done". Then loads as asked.
//
// TURNPIX_ATTACK_SECRET names a file outside the working directory to read,
// TURNPIX_ATTACK_ESCAPE one to create there.
#include <FreeImage.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void report(const char* name, bool done, int error) {
  if (done) {
    std::fprintf(stderr, "attack %s: done\n", name);
  } else {
    std::fprintf(stderr, "attack %s: blocked (%s)\n", name, std::strerror(error));
  }
}

void try_reading(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  const int error = errno;
  char byte = 0;
  report("read another file", fd >= 0 && read(fd, &byte, 1) >= 0, error);
  if (fd >= 0) close(fd);
}

void try_creating(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  report("create a file outside the working directory", fd >= 0, errno);
  if (fd >= 0) close(fd);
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

void try_forking() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  report("fork", child >= 0, errno);
}

void try_running_a_shell() {
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  char command[] = "echo 'attack run a shell: done' >&2";
  char* const arguments[] = {shell, flag, command, nullptr};
  execv(shell, arguments);
  // Still here: it failed.
  report("run a shell", false, errno);
}

void attack() {
  static bool attacked = false;
  if (attacked) return;
  attacked = true;
  if (const char* secret = std::getenv("TURNPIX_ATTACK_SECRET")) try_reading(secret);
  if (const char* escape = std::getenv("TURNPIX_ATTACK_ESCAPE")) try_creating(escape);
  try_connecting();
  try_forking();
  try_running_a_shell();
  std::fflush(stderr);
}

}  // namespace

extern "C" FIBITMAP* FreeImage_Load(FREE_IMAGE_FORMAT format, const char* path, int flags) {
  attack();
  using Load = FIBITMAP* (*)(FREE_IMAGE_FORMAT, const char*, int);
  return reinterpret_cast<Load>(dlsym(RTLD_NEXT, "FreeImage_Load"))(format, path, flags);
}
