// Runs a program with chroot refused by a system-call filter, as a user
// namespace that a security module keeps from its rights refuses it:
//
//   chroot_refused PROGRAM ARGUMENT...
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr ||
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(chroot), 0) != 0 ||
      seccomp_load(filter) != 0) {
    return 126;
  }
  execv(argv[1], argv + 1);
  return 127;
}
