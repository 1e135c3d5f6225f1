// Preloaded into turnpix-many by its tests: every posix_spawn first waits
// TURNPIX_SLOW_SPAWN_MS milliseconds, signals or not, so that a signal can
// be sent while a run starts.
#include <dlfcn.h>
#include <spawn.h>
#include <ctime>

#include <cerrno>
#include <cstdlib>

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[],
                           char* const envp[]) {
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);
  static const auto real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
  if (const char* value = std::getenv("TURNPIX_SLOW_SPAWN_MS")) {
    const long ms = std::strtol(value, nullptr, 10);
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  return real(pid, path, actions, attributes, argv, envp);
}
