// The worker's heap budget, in the test process, whose allocator it is: each
// case runs in a child of its own, since a refusal is noted once for good.
#include "heap_budget.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Runs `body` in a child; its status, or -1 where it did not exit.
int in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

constexpr std::size_t mib = std::size_t{1} << 20;

TEST(HeapBudget, ThreadsAskingAtOnceGetNoMoreThanTheCeilingBetweenThem) {
#if TURNPIX_NO_SANDBOX
  GTEST_SKIP() << "a sanitized build keeps its runtime's allocator";
#endif
  // Eight threads ask for 60 MiB each at once under 100 MiB: one block fits.
  const int most_granted = in_child([] {
    int most = 0;
    for (int trial = 0; trial < 50; ++trial) {
      limit_heap_growth(100 * mib);
      std::atomic<int> ready{0};
      std::atomic<int> granted{0};
      std::vector<void*> blocks(8, nullptr);
      std::vector<std::thread> threads;
      threads.reserve(blocks.size());
      for (void*& block : blocks) {
        threads.emplace_back([&] {
          ready.fetch_add(1);
          while (ready.load() < 8) {
          }
          block = std::malloc(60 * mib);
          if (block != nullptr) granted.fetch_add(1);
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (void* block : blocks) std::free(block);
      most = std::max(most, granted.load());
      limit_heap_growth(std::numeric_limits<std::uint64_t>::max());
    }
    return most;
  });
  EXPECT_EQ(most_granted, 1);
}

TEST(HeapBudget, EveryEntryPointRefusesASizeThatWrapsAndNotesIt) {
#if TURNPIX_NO_SANDBOX
  GTEST_SKIP() << "a sanitized build keeps its runtime's allocator";
#endif
  // Through memory the compiler cannot see into, so that it warns of nothing.
  static volatile std::size_t most = std::numeric_limits<std::size_t>::max();
  const struct {
    const char* name;
    std::function<void*()> ask;
  } entries[] = {
      {"malloc", [] { return std::malloc(most - 100); }},
      {"calloc", [] { return std::calloc(most / 2, 4); }},
      {"realloc", [] { return std::realloc(std::malloc(16), most - 100); }},
      {"memalign", [] { return memalign(64, most - 100); }},
      {"aligned_alloc", [] { return aligned_alloc(64, most - 127); }},
      {"valloc", [] { return valloc(most - 100); }},
      {"pvalloc", [] { return pvalloc(most - 100); }},
  };
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    // 1: no block; 2: no refusal noted; 0: both as they should be.
    EXPECT_EQ(in_child([&entry] {
                limit_heap_growth(64 * mib);
                if (entry.ask() != nullptr) return 1;
                return heap_refused() ? 0 : 2;
              }),
              0);
  }
}

}  // namespace
