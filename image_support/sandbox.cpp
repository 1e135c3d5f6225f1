#include "sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "memory_bound.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

// Rights newer than the oldest headers this builds with.
constexpr std::uint64_t access_fs_refer = 1ULL << 13;      // ABI 2
constexpr std::uint64_t access_fs_truncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t access_fs_ioctl_dev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t access_net_bind_tcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t access_net_connect_tcp = 1ULL << 1;
constexpr std::uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scope_signal = 1ULL << 1;

// struct landlock_ruleset_attr as the newest ABI has it; the size passed
// tells the kernel how much of it to read.
struct RulesetAttributes {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

struct PathBeneath {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

constexpr std::uint64_t access_fs_abi1 = (1ULL << 13) - 1;  // EXECUTE to MAKE_SYM

std::uint64_t handled_access_fs(long abi) {
  std::uint64_t handled = access_fs_abi1;
  if (abi >= 2) handled |= access_fs_refer;
  if (abi >= 3) handled |= access_fs_truncate;
  if (abi >= 5) handled |= access_fs_ioctl_dev;
  return handled;
}

bool allow_beneath(int ruleset, const char* path, std::uint64_t access, bool regular_file_only) {
  const int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool added = false;
  if (fstat(fd, &status) == 0 && (!regular_file_only || S_ISREG(status.st_mode))) {
    PathBeneath rule{access, fd};
    added = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  }
  close(fd);
  return added;
}

// The file system: the input, read; the working directory, where the result
// and its temporary file are created, written, read back and renamed or
// removed. Nothing else, TCP included.
void restrict_file_system(const char* input_path) {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  RulesetAttributes attributes{handled_access_fs(abi), 0, 0};
  std::size_t size = sizeof attributes.handled_access_fs;
  if (abi >= 4) {
    attributes.handled_access_net = access_net_bind_tcp | access_net_connect_tcp;
    size += sizeof attributes.handled_access_net;
  }
  if (abi >= 6) {
    attributes.scoped = scope_abstract_unix_socket | scope_signal;
    size += sizeof attributes.scoped;
  }
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  if (ruleset < 0) return;
  allow_beneath(ruleset, input_path, LANDLOCK_ACCESS_FS_READ_FILE, true);
  // REMOVE_DIR too, so that a rename onto a directory named rotated.tif
  // fails as the system says (EISDIR), not as the sandbox does.
  std::uint64_t here = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                       LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                       LANDLOCK_ACCESS_FS_REMOVE_DIR;
  if (abi >= 3) here |= access_fs_truncate;
  allow_beneath(ruleset, ".", here, false);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
    syscall(SYS_landlock_restrict_self, ruleset, 0);
  }
  close(ruleset);
}

// The system calls a run makes from here on; any other fails with EPERM.
constexpr const char* allowed_calls[] = {
    "read",
    "write",
    "readv",
    "writev",
    "pread64",
    "pwrite64",
    "lseek",
    "close",
    "fstat",
    "newfstatat",
    "fstatat64",
    "statx",
    "stat",
    "lstat",
    "openat",
    "open",
    "access",
    "faccessat",
    "faccessat2",
    "readlink",
    "readlinkat",
    "getcwd",
    "fcntl",
    "dup",
    "dup2",
    "dup3",
    "fsync",
    "fdatasync",
    "ftruncate",
    "fchmod",
    "umask",
    "rename",
    "renameat",
    "renameat2",
    "unlink",
    "unlinkat",
    "mmap",
    "munmap",
    "mremap",
    "mprotect",
    "madvise",
    "brk",
    "rt_sigaction",
    "rt_sigprocmask",
    "rt_sigreturn",
    "sigaltstack",
    "getpid",
    "gettid",
    "tgkill",
    "tkill",
    "exit",
    "exit_group",
    "getrandom",
    "clock_gettime",
    "clock_getres",
    "gettimeofday",
    "time",
    "nanosleep",
    "clock_nanosleep",
    "sched_yield",
    "sched_getaffinity",
    "futex",
    "set_robust_list",
    "get_robust_list",
    "rseq",
    "restart_syscall",
    "getrlimit",
    "sysinfo",
    "uname",
    "getuid",
    "geteuid",
    "getgid",
    "getegid",
    "membarrier",
};

void restrict_system_calls() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return;
  for (const char* name : allowed_calls) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number != __NR_SCMP_ERROR) seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0);
  }
  // Limits may be read, not raised; isatty may ask the terminal; threads may
  // start (a decoder may use them), processes may not. clone3 passes its
  // flags in memory the filter cannot read: it fails as unknown, and the C
  // library falls back to clone.
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0));
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS));
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                   SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  seccomp_load(filter);
  seccomp_release(filter);
}

}  // namespace

void enter_sandbox(const char* input_path) {
#if TURNPIX_NO_SANDBOX
  static_cast<void>(input_path);
  return;
#endif
  // Valgrind runs the program's system calls itself and reads its own files
  // to the end; under it the run goes unconfined.
  if (RUNNING_ON_VALGRIND) return;
  restrict_file_system(input_path);
  restrict_system_calls();
}

void limit_address_space(unsigned long long bytes) {
#if TURNPIX_NO_SANDBOX
  static_cast<void>(bytes);
  return;
#endif
  if (RUNNING_ON_VALGRIND || bytes == std::numeric_limits<unsigned long long>::max()) return;
  const unsigned long long mapped = bytes_mapped();
  if (mapped == 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  if (bytes > std::numeric_limits<rlim_t>::max() - mapped) return;
  const rlim_t wanted = mapped + bytes;
  // Only ever lower: a limit set by whoever started the run stays.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted) return;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_AS, &limit);
}
