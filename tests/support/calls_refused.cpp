// Runs a program with some system calls refused by a filter, as a kernel
// without them or a security module that keeps them from a process would:
//
//   calls_refused CALL[,CALL...] PROGRAM ARGUMENT...
//
// chroot and unshare fail with EPERM, as in a user namespace kept from its
// rights; prctl is refused for PR_SET_SECCOMP alone, with EINVAL, as by a
// kernel without seccomp; any other call fails with ENOSYS.
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

namespace {

bool refuse(scmp_filter_ctx filter, const std::string& name) {
  const int call = seccomp_syscall_resolve_name(name.c_str());
  if (call == __NR_SCMP_ERROR) return false;
  if (name == "prctl") {
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), call, 1,
                            SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP)) == 0;
  }
  const int error = name == "chroot" || name == "unshare" ? EPERM : ENOSYS;
  return seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) return 2;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return 126;
  std::istringstream names(argv[1]);
  for (std::string name; std::getline(names, name, ',');) {
    if (!refuse(filter, name)) return 126;
  }
  if (seccomp_load(filter) != 0) return 126;
  execv(argv[2], argv + 2);
  return 127;
}
