/*
 * Replaces the C library's allocation functions with ones that keep a running count. An allocating
 * call asks admits whether its bytes fit under the ceiling, passes the work to the matching
 * __libc_ function, and records the block through counted; free and realloc take bytes off again.
 * The counts are process-wide atomics shared by all threads. A block turned down by the ceiling or
 * by the C library ends in refuse, which sets errno and runs the note once.
 */
#include "heap_budget.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <limits>

// The C library's own allocator, under the names it exports for programs
// that stand in for it.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t nmemb, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* ptr);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// Plain atomics, zero-initialised before any code runs: the dynamic loader
// allocates before constructors do.
std::atomic<std::uint64_t> held{0};
std::atomic<std::uint64_t> peak{0};
std::atomic<std::uint64_t> ceiling{unlimited};
std::atomic<bool> refused{false};
std::atomic<void (*)()> refusal_note{nullptr};

// The exchange lets only the first refusal, from whichever thread, run the note; refused is never
// cleared afterwards.
void refuse() {
  errno = ENOMEM;
  if (!refused.exchange(true)) {
    if (void (*note)() = refusal_note.load()) note();
  }
}

// Whether `more` bytes fit under the ceiling beside what is held.
bool admits(std::uint64_t more) {
  const std::uint64_t limit = ceiling.load(std::memory_order_relaxed);
  if (limit == unlimited) return true;
  const std::uint64_t now = held.load(std::memory_order_relaxed);
  // Testing `more` first keeps the subtraction from wrapping. With a limit of 1000 and 900 held,
  // 100 more passes (900 <= 900) and 101 does not (900 > 899).
  if (more <= limit && now <= limit - more) return true;
  refuse();
  return false;
}

void count_in(std::uint64_t bytes) {
  const std::uint64_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::uint64_t most = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `most`, so the loop ends once this total is stored or another thread
  // has recorded one as high.
  while (now > most && !peak.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
}

void count_out(std::uint64_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

void* counted(void* block) {
  if (block == nullptr) {
    refuse();
    return nullptr;
  }
  // The usable size, not the size asked for, is counted, because free has only the pointer and
  // must take off the same number.
  count_in(malloc_usable_size(block));
  return block;
}

void* aligned(std::size_t alignment, std::size_t size) {
  if (!admits(size)) return nullptr;
  return counted(__libc_memalign(alignment, size));
}

}  // namespace

void limit_heap_growth(std::uint64_t bytes) {
  const std::uint64_t now = held.load();
  // A sum that would wrap becomes unlimited. With 300 held, `bytes` of 200 sets the ceiling at
  // 500.
  ceiling.store(bytes == unlimited || now > unlimited - bytes ? unlimited : now + bytes);
}

void on_heap_refusal(void (*note)()) { refusal_note.store(note); }

bool heap_refused() { return refused.load(); }

std::uint64_t heap_held() { return held.load(); }

std::uint64_t heap_peak() { return peak.load(); }

void forget_heap_peak() { peak.store(held.load()); }

#if !TURNPIX_NO_SANDBOX
extern "C" {

void* malloc(std::size_t size) {
  if (!admits(size)) return nullptr;
  return counted(__libc_malloc(size));
}

void free(void* ptr) {
  if (ptr == nullptr) return;
  // The size must be read while the block still exists.
  count_out(malloc_usable_size(ptr));
  __libc_free(ptr);
}

void* calloc(std::size_t nmemb, std::size_t size) {
  if (size != 0 && nmemb > std::numeric_limits<std::size_t>::max() / size) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!admits(static_cast<std::uint64_t>(nmemb) * size)) return nullptr;
  return counted(__libc_calloc(nmemb, size));
}

void* realloc(void* ptr, std::size_t size) {
  if (ptr == nullptr) return malloc(size);
  if (size == 0) {
    free(ptr);
    return nullptr;
  }
  const std::size_t before = malloc_usable_size(ptr);
  // Only the growth is asked for: from 104 usable bytes to 200, that is 96. On refusal the old
  // block and its count stay as they were.
  if (size > before && !admits(size - before)) return nullptr;
  void* moved = __libc_realloc(ptr, size);
  if (moved == nullptr) {
    refuse();
    return nullptr;
  }
  count_out(before);
  count_in(malloc_usable_size(moved));
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) { return aligned(alignment, size); }

void* aligned_alloc(std::size_t alignment, std::size_t size) { return aligned(alignment, size); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* made = aligned(alignment, size);
  if (made == nullptr) return ENOMEM;
  *block = made;
  return 0;
}

void* valloc(std::size_t size) {
  return aligned(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
  return aligned(page, (size + page - 1) / page * page);
}

}  // extern "C"
#endif
