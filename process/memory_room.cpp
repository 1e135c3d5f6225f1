#include "memory_room.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr double mib = 1024.0 * 1024.0;
constexpr double gib = mib * 1024.0;

// A number from a line "Name:   1234 kB" of /proc/meminfo, in bytes.
std::uint64_t meminfo_bytes(const std::string& name) {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    // The colon makes the whole name match: "Active:" does not pick up the line "Active(anon):".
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
  // The word "max", which memory.max holds when no limit is set, does not parse as a number, so it
  // comes out as unlimited, just as a missing file does.
  return file >> value ? value : unlimited;
}

// The unified (v2) control group's limit less what it holds already.
std::uint64_t control_group_room() {
  std::ifstream membership("/proc/self/cgroup");
  for (std::string line; std::getline(membership, line);) {
    if (line.rfind("0::", 0) != 0) continue;
    const std::string group = "/sys/fs/cgroup" + line.substr(3);
    const std::uint64_t limit = number_in(group + "/memory.max");  // "max" reads as none
    const std::uint64_t used = number_in(group + "/memory.current");
    if (limit == unlimited) return unlimited;
    return used == unlimited || used >= limit ? 0 : limit - used;
  }
  return unlimited;
}

std::uint64_t address_space_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
  const std::uint64_t mapped = bytes_mapped();
  // The soft limit may have been lowered below what is already mapped; that leaves 0.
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
  // The first field of statm is the total mapped size, counted in pages.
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
    // Rounded up, so that a small amount other than zero never reads "0 MiB": 1 byte gives "1
    // MiB".
    std::snprintf(text, sizeof text, "%.0f MiB", std::ceil(value / mib));
  }
  return text;
}
