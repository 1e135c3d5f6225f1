#include "memory_room.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr double mib = 1024.0 * 1024.0;
constexpr double gib = mib * 1024.0;

// A number from a line "Name:   1234 kB" of /proc/meminfo, in bytes.
std::uint64_t meminfo_bytes(const std::string& name) {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return unlimited;
}

std::uint64_t number_in(const std::string& path) {
  std::ifstream file(path);
  std::uint64_t value = 0;
  return file >> value ? value : unlimited;
}

// The room under `limit` once `used` is taken.
std::uint64_t room_under(std::uint64_t limit, std::uint64_t used) {
  if (limit == unlimited) return unlimited;
  return used == unlimited || used >= limit ? 0 : limit - used;
}

// The group and each one above it, up to the root: a limit on a parent (as
// Slurm sets on a job, whose tasks sit in child groups) binds too.
std::vector<std::string> group_and_parents(const std::string& group) {
  std::vector<std::string> groups;
  std::string path = group;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    groups.push_back(path.empty() ? "/" : path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.empty()) break;
    path.erase(slash);
  }
  return groups;
}

// The tightest room of the run's groups, in version 2 (memory.max) or in
// version 1's memory hierarchy (memory.limit_in_bytes, where a figure near
// 2^63 means none).
std::uint64_t control_group_room() {
  std::uint64_t room = unlimited;
  std::ifstream membership("/proc/self/cgroup");
  for (std::string line; std::getline(membership, line);) {
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string group = line.substr(second + 1);
    if (controllers == ",,") {
      for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        for (const std::string& path : group_and_parents(group)) {
          const std::string directory = mount + path;
          room = std::min(room, room_under(number_in(directory + "/memory.max"),
                                           number_in(directory + "/memory.current")));
        }
      }
    } else if (controllers.find(",memory,") != std::string::npos) {
      for (const std::string& path : group_and_parents(group)) {
        const std::string directory = "/sys/fs/cgroup/memory" + path;
        std::uint64_t limit = number_in(directory + "/memory.limit_in_bytes");
        if (limit >= (1ULL << 62)) limit = unlimited;
        room = std::min(room, room_under(limit, number_in(directory + "/memory.usage_in_bytes")));
      }
    }
  }
  return room;
}

std::uint64_t address_space_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
  const std::uint64_t mapped = bytes_mapped();
  return mapped >= limit.rlim_cur ? 0 : limit.rlim_cur - mapped;
}

}  // namespace

std::uint64_t bytes_available() {
  return std::min({meminfo_bytes("MemAvailable"), control_group_room(), address_space_room()});
}

std::uint64_t bytes_mapped() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string size_in_words(std::uint64_t bytes) {
  char text[32];
  const auto value = static_cast<double>(bytes);
  if (value >= 10 * gib) {
    std::snprintf(text, sizeof text, "%.0f GiB", value / gib);
  } else if (value >= gib) {
    std::snprintf(text, sizeof text, "%.1f GiB", value / gib);
  } else {
    std::snprintf(text, sizeof text, "%.0f MiB", std::ceil(value / mib));
  }
  return text;
}
