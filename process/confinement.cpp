#include "confinement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "memory_room.h"

#if TURNPIX_HAVE_VALGRIND_H
#include <valgrind/valgrind.h>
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

constexpr std::uint64_t access_fs_abi1 = (1ULL << 13) - 1;  // EXECUTE to MAKE_SYM

std::uint64_t handled_access_fs(long abi) {
  std::uint64_t handled = access_fs_abi1;
  if (abi >= 2) handled |= access_fs_refer;
  if (abi >= 3) handled |= access_fs_truncate;
  if (abi >= 5) handled |= access_fs_ioctl_dev;
  return handled;
}

// `known` with each further right the running kernel accepts in `field`:
// kernels newer than this program add rights bit by bit, and since no rule
// grants any, each one handled only forbids more.
void add_newer_rights(RulesetAttributes& attributes, std::size_t size,
                      std::uint64_t RulesetAttributes::*field) {
  for (unsigned bit = 0; bit < 64; ++bit) {
    const std::uint64_t right = 1ULL << bit;
    if ((attributes.*field & right) != 0) continue;
    RulesetAttributes probe = attributes;
    probe.*field |= right;
    const long ruleset = syscall(SYS_landlock_create_ruleset, &probe, size, 0);
    if (ruleset < 0) return;
    close(static_cast<int>(ruleset));
    attributes.*field = probe.*field;
  }
}

// The file system: every right handled and none granted, so that no path
// can be opened, made or removed; no TCP; no signal to, and no abstract
// socket of, a process outside the worker.
bool restrict_file_system() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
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
  add_newer_rights(attributes, size, &RulesetAttributes::handled_access_fs);
  if (abi >= 4) add_newer_rights(attributes, size, &RulesetAttributes::handled_access_net);
  if (abi >= 6) add_newer_rights(attributes, size, &RulesetAttributes::scoped);
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  if (ruleset < 0) return false;
  const bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(ruleset);
  return restricted;
}

// The system calls the worker may make with any arguments once confined, in
// groups, each with why it is harmless; the filter allows others on its own
// descriptors alone (restrict_system_calls), and any other call ends it.
// None opens, makes or removes a path, or reaches another process.
struct AllowedCalls {
  const char* why;
  std::initializer_list<const char*> names;
};
const AllowedCalls allowed_calls[] = {
    {"the descriptors it holds, which are all it has", {"close", "fstat", "fsync", "fdatasync"}},
    {"the allocator's own memory, never made executable (mmap and mprotect are checked apart)",
     {"munmap", "mremap", "madvise", "brk"}},
    {"its own signals: the crash and budget handlers, and the C library's",
     {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall"}},
    {"threads and their locks (OpenMP, LibRaw), within the process",
     {"futex", "set_robust_list", "get_robust_list", "rseq", "sched_yield", "sched_getaffinity",
      "membarrier", "gettid", "exit"}},
    {"clocks and sleeps",
     {"clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep"}},
    {"what the C library asks of its process and machine, which it may know",
     {"getpid", "getuid", "geteuid", "getgid", "getegid", "getrlimit", "sysinfo", "uname"}},
    {"random bytes, for hash tables and the C++ runtime", {"getrandom"}},
    {"the end of the worker", {"exit_group"}},
};

// `call` allowed on `descriptor` (its first argument) alone.
void allow_on(scmp_filter_ctx filter, int call, int descriptor) {
  if (descriptor < 0) return;
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                   SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(descriptor)));
}

// Where the empty root is not in force, a path given to stat names the real
// file system, and the filter cannot read a path: newfstatat traps instead,
// and this answers the one form a stat of a descriptor takes (an empty path
// with AT_EMPTY_PATH, as the C library's fstat makes it) through fstat,
// which takes no path; any other fails with EPERM.
void answer_stat(int /*signal*/, siginfo_t* info, void* context) {
  const int saved = errno;
  auto* machine = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  greg_t* registers = machine->uc_mcontext.gregs;
  const auto argument = [registers](int i) {
    constexpr int order[] = {REG_RDI, REG_RSI, REG_RDX, REG_R10};
    return static_cast<unsigned long>(registers[order[i]]);
  };
  greg_t& result = registers[REG_RAX];
#elif defined(__aarch64__)
  auto* registers = machine->uc_mcontext.regs;
  const auto argument = [registers](int i) { return static_cast<unsigned long>(registers[i]); };
  auto& result = registers[0];
#else
  // Not installed here (can_answer_stat).
  const auto argument = [](int) { return 0UL; };
  long discarded = 0;
  long& result = discarded;
  static_cast<void>(machine);
#endif
  long answer = -EPERM;
  // The registers hold the call's arguments as numbers.
  const auto* path =
      reinterpret_cast<const char*>(argument(1));  // NOLINT(performance-no-int-to-ptr)
  if (info->si_syscall == __NR_newfstatat && (argument(3) & AT_EMPTY_PATH) != 0 &&
      path != nullptr && path[0] == '\0') {
    answer = syscall(SYS_fstat, static_cast<int>(argument(0)), argument(2)) == 0 ? 0 : -errno;
  }
  result = answer;
  errno = saved;
}

// Whether a trapped stat can be answered on this machine's registers.
constexpr bool can_answer_stat =
#if defined(__x86_64__) || defined(__aarch64__)
    true;
#else
    false;
#endif

bool restrict_system_calls(const WorkerDescriptors& descriptors, bool paths_visible) {
  // A call outside the list ends the worker: a decoder that makes one has
  // been taken over, or probes, and the supervisor says so.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return false;
  // Calls the C library makes harmlessly, which fail as they would have in
  // the empty root: it opens /sys/devices/system/cpu/online for the
  // processors online and the time zone's file, and goes on without them.
  for (const int call : {SCMP_SYS(openat), SCMP_SYS(open)}) {
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
  }
  for (const AllowedCalls& group : allowed_calls) {
    for (const char* name : group.names) {
      const int number = seccomp_syscall_resolve_name(name);
      if (number != __NR_SCMP_ERROR) seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0);
    }
  }
  // The input is read, the output written and read back; standard output
  // and standard error are written, never read, and never at an offset.
  for (const int descriptor : {descriptors.input, descriptors.output}) {
    for (const int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(lseek)}) {
      allow_on(filter, call, descriptor);
    }
  }
  for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO, descriptors.output}) {
    allow_on(filter, SCMP_SYS(write), descriptor);
    allow_on(filter, SCMP_SYS(writev), descriptor);
  }
  allow_on(filter, SCMP_SYS(pwrite64), descriptors.output);
  // A signal only to itself (abort raises SIGABRT); isatty may ask the terminal; descriptors' flags
  // may be read and set, but descriptors not copied; threads may start (a decoder may use them),
  // processes may not. clone3 passes its flags in memory the filter cannot read: it fails as
  // unknown, and the C library falls back to clone.
  //
  // fstat asks about a descriptor with an empty path. In the empty root any
  // path finds nothing, so the flag is all the filter need see; elsewhere
  // newfstatat traps to answer_stat, and statx fails as unknown, so that the
  // C library falls back to newfstatat.
  // A stat of a path (the time zone's file) fails, as in the empty root.
  if (!paths_visible) {
    seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                     SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(newfstatat), 1,
                     SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
    seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(statx), 1,
                     SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(statx), 1,
                     SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
  } else if (!can_answer_stat) {
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(newfstatat), 0);
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(statx), 0);
  } else {
    struct sigaction action {};
    action.sa_sigaction = answer_stat;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);
    seccomp_rule_add(filter, SCMP_ACT_TRAP, SCMP_SYS(newfstatat), 0);
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(statx), 0);
  }
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                   SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid())));
  // Its own limits only: any may be read, and its address space and
  // processor time set within what the run allows (budget_worker).
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                   SCMP_A2(SCMP_CMP_EQ, 0));
  for (const int resource : {RLIMIT_AS, RLIMIT_CPU}) {
    seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                     SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(resource)));
  }
  // isatty asks for a descriptor's terminal settings: TCGETS, or TCGETS2 in
  // newer C libraries (Debian 13's after 2.41). Any other request is told the
  // descriptor is no terminal: a library asking what it is loses nothing, and
  // one that would push input into the user's terminal (TIOCSTI) fails.
  constexpr scmp_datum_t terminal_settings2 = 0x802C542A;  // TCGETS2, asm-generic's value
  for (const scmp_datum_t request : {scmp_datum_t{TCGETS}, terminal_settings2}) {
    seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, request));
  }
  // Beside an equal comparison's rule, the filter takes that rule's action.
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 1,
                   SCMP_A1(SCMP_CMP_NE, scmp_datum_t{TCGETS}));
  // Flags may be read of any descriptor, but a file's status flags set only
  // on the worker's own: standard output and error are the user's terminal
  // or pipe too, which O_NONBLOCK or O_APPEND set here would change for them.
  for (const int command : {F_GETFD, F_SETFD, F_GETFL}) {
    seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                     SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)));
  }
  for (const int descriptor : {descriptors.input, descriptors.output}) {
    if (descriptor < 0) continue;
    seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2,
                     SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(descriptor)),
                     SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(F_SETFL)));
  }
  // Memory may be mapped and protected, but never executable: every library
  // the worker runs is mapped before it is confined, and code written into
  // memory by an exploit could not be run (writable and executable at once,
  // or made executable after).
  for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
    seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  }
  // libgomp binds its threads to processors where OMP_PROC_BIND or
  // OMP_PLACES asks it to, and gives up the whole run when it cannot; the
  // binding is only a hint, and it could move other processes too.
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(0), SCMP_SYS(sched_setaffinity), 0);
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                   SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  const bool loaded = seccomp_load(filter) == 0;
  seccomp_release(filter);
  return loaded;
}

// Every capability the worker has, a run as root's or a user namespace's:
// it needs none once in its root, and CAP_SYS_RESOURCE would let it raise
// its hard limits.
void drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, none);
}

// Closes every descriptor from `first` to `last`.
void close_range_of(unsigned first, unsigned last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  // Before Linux 5.9: one at a time, up to the most there can be.
  const long most = sysconf(_SC_OPEN_MAX);
  const unsigned end = most < 0 ? 1024U : static_cast<unsigned>(std::min(most, 1L << 20));
  for (unsigned descriptor = first; descriptor <= last && descriptor < end; ++descriptor) {
    close(static_cast<int>(descriptor));
  }
}

// What the worker had mapped when its address space was first limited:
// libraries, the input where it was read into memory, the supervisor's heap.
unsigned long long mapped_at_start = 0;

// Beyond the heap's own blocks: the allocator's page rounding and the free
// space it keeps, what libraries map for themselves, and a stack for each
// thread a decoder may start on each processor (LibRaw's OpenMP does).
unsigned long long address_space_slack() {
  rlimit stack{};
  unsigned long long stack_bytes = 32ULL << 20;  // the C library's default, unlimited
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    stack_bytes = std::max<unsigned long long>(stack.rlim_cur, 2ULL << 20);
  }
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const auto threads = static_cast<unsigned long long>(processors > 0 ? processors : 1);
  return (256ULL << 20) + threads * (stack_bytes + (1ULL << 20));
}

// The limits the run started with, which no budget exceeds: a limit set by
// whoever started the run stays.
rlim_t first_limit = RLIM_INFINITY;
rlim_t first_processor_limit = RLIM_INFINITY;

// The address space may grow by `bytes` beyond what was mapped at the start,
// and no further than the first limit allowed.
void set_address_space(unsigned long long bytes) {
#if TURNPIX_NO_SANDBOX
  static_cast<void>(bytes);
  return;
#endif
  if (RUNNING_ON_VALGRIND || mapped_at_start == 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  rlim_t wanted = first_limit;
  if (bytes <= std::numeric_limits<rlim_t>::max() - mapped_at_start) {
    wanted = std::min<rlim_t>(first_limit, mapped_at_start + bytes);
  }
  if (limit.rlim_cur == wanted) return;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

void silence_standard_error() {
#if !TURNPIX_NO_SANDBOX
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    close(STDERR_FILENO);
    return;
  }
  if (null != STDERR_FILENO) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
#endif
}

void close_descriptors_but(const WorkerDescriptors& descriptors) {
  int kept[] = {STDOUT_FILENO, STDERR_FILENO, descriptors.input, descriptors.output};
  std::sort(std::begin(kept), std::end(kept));
  unsigned next = 0;
  for (const int descriptor : kept) {
    if (descriptor < 0 || static_cast<unsigned>(descriptor) < next) continue;
    if (static_cast<unsigned>(descriptor) > next) {
      close_range_of(next, static_cast<unsigned>(descriptor) - 1);
    }
    next = static_cast<unsigned>(descriptor) + 1;
  }
  close_range_of(next, ~0U);
}

int make_empty_root() {
  char name[] = ".turnpix-root.XXXXXX";
  if (mkdtemp(name) == nullptr) return -1;
  const int root = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  rmdir(name);
  return root;
}

bool enter_empty_root(int root, pid_t supervisor) {
  if (root < 0) return false;
  bool entered = false;
#if !TURNPIX_NO_SANDBOX
  // Valgrind reads its own files as the program runs.
  if (!RUNNING_ON_VALGRIND && fchdir(root) == 0) {
    entered = chroot(".") == 0;
    if (!entered && errno == EPERM && unshare(CLONE_NEWUSER) == 0) {
      // A user namespace of its own gives the worker the right to chroot,
      // unless a security module keeps it from the namespace's rights (as
      // Ubuntu's AppArmor may), and takes away its parent-death signal,
      // which is set again.
      entered = chroot(".") == 0;
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != supervisor) _exit(1);
    }
  }
#else
  static_cast<void>(supervisor);
#endif
  close(root);
  return entered;
}

Confinement confine_worker(const WorkerDescriptors& descriptors, bool in_empty_root) {
  Confinement confinement;
  confinement.empty_root = in_empty_root;
#if TURNPIX_NO_SANDBOX
  static_cast<void>(descriptors);
  return confinement;
#endif
  // Valgrind runs the program's system calls itself and reads its own files
  // to the end; under it the worker goes unconfined.
  if (RUNNING_ON_VALGRIND) return confinement;
  drop_capabilities();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return confinement;
  confinement.landlock = restrict_file_system();
  confinement.system_calls = restrict_system_calls(descriptors, !in_empty_root);
  return confinement;
}

const char* confinement_missing(const Confinement& confinement) {
#if TURNPIX_NO_SANDBOX
  static_cast<void>(confinement);
  return nullptr;
#endif
  if (RUNNING_ON_VALGRIND) return nullptr;
  const char* anyway = std::getenv("TURNPIX_UNCONFINED");
  if (anyway != nullptr && std::strcmp(anyway, "1") == 0) return nullptr;
  if (!confinement.system_calls) return "no system-call filter";
  if (!confinement.empty_root && !confinement.landlock) {
    return "neither an empty root nor Landlock closes the file system to it";
  }
  return nullptr;
}

void limit_address_space(unsigned long long bytes) {
#if TURNPIX_NO_SANDBOX
  static_cast<void>(bytes);
  return;
#endif
  if (RUNNING_ON_VALGRIND) return;
  mapped_at_start = bytes_mapped();
  if (mapped_at_start == 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  first_limit = limit.rlim_cur;
  if (bytes <= std::numeric_limits<rlim_t>::max() - mapped_at_start) {
    first_limit = std::min<rlim_t>(first_limit, mapped_at_start + bytes);
  }
  // The ceiling is the hard limit too: a budget raises the soft one within
  // it, and a worker taken over can raise neither past it.
  limit.rlim_cur = first_limit;
  limit.rlim_max = std::min(limit.rlim_max, first_limit);
  setrlimit(RLIMIT_AS, &limit);
  set_address_space(bytes);
}

void limit_processor_time(unsigned seconds, unsigned most_seconds) {
  if (RUNNING_ON_VALGRIND) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
  first_processor_limit = limit.rlim_cur;
  // A limit set by whoever started the run stays where it is lower. The
  // kernel sends SIGXCPU at the soft limit and SIGKILL at the hard one.
  const rlim_t hard = std::min<rlim_t>(limit.rlim_max, most_seconds + rlim_t{1});
  limit.rlim_cur = std::min<rlim_t>(hard, std::min<rlim_t>(limit.rlim_cur, seconds));
  limit.rlim_max = hard;
  setrlimit(RLIMIT_CPU, &limit);
}

void budget_worker(unsigned long long heap_bytes, unsigned processor_seconds) {
  const unsigned long long slack = address_space_slack();
  set_address_space(heap_bytes > std::numeric_limits<unsigned long long>::max() - slack
                        ? heap_bytes
                        : heap_bytes + slack);
  if (RUNNING_ON_VALGRIND) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
  limit.rlim_cur =
      std::min<rlim_t>({limit.rlim_max, first_processor_limit, rlim_t{processor_seconds}});
  setrlimit(RLIMIT_CPU, &limit);
}

bool running_under_valgrind() { return RUNNING_ON_VALGRIND != 0; }
