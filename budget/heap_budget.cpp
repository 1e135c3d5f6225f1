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
// allocates before constructors do. Lock-free, since the allocator may run in
// a signal handler.
std::atomic<std::uint64_t> held{0};
std::atomic<std::uint64_t> peak{0};
std::atomic<std::uint64_t> ceiling{unlimited};
std::atomic<bool> refused{false};
std::atomic<void (*)()> refusal_note{nullptr};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void refuse() {
  errno = ENOMEM;
  if (!refused.exchange(true)) {
    if (void (*note)() = refusal_note.load()) note();
  }
}

void note_peak(std::uint64_t now) {
  std::uint64_t most = peak.load(std::memory_order_relaxed);
  while (now > most && !peak.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
}

// Takes `more` bytes under the ceiling with one atomic add, so that threads
// asking at once cannot all pass a check made before any of them counts:
// false, with nothing taken and the refusal noted, past it.
bool reserve(std::uint64_t more) {
  const std::uint64_t limit = ceiling.load(std::memory_order_relaxed);
  if (more > limit && limit != unlimited) {
    refuse();
    return false;
  }
  const std::uint64_t before = held.fetch_add(more, std::memory_order_relaxed);
  if (limit != unlimited && before > limit - more) {
    held.fetch_sub(more, std::memory_order_relaxed);
    refuse();
    return false;
  }
  note_peak(before + more);
  return true;
}

void give_back(std::uint64_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

// The block the C library made of `reserved` bytes: counted at what it holds,
// its rounding beyond the ceiling's reach; or, where it made none, the bytes
// given back and the refusal noted.
void* counted(void* block, std::uint64_t reserved) {
  if (block == nullptr) {
    give_back(reserved);
    refuse();
    return nullptr;
  }
  const std::uint64_t holds = malloc_usable_size(block);
  if (holds > reserved) {
    note_peak(held.fetch_add(holds - reserved, std::memory_order_relaxed) + holds - reserved);
  } else {
    give_back(reserved - holds);
  }
  return block;
}

void* aligned(std::size_t alignment, std::size_t size) {
  if (!reserve(size)) return nullptr;
  return counted(__libc_memalign(alignment, size), size);
}

}  // namespace

void limit_heap_growth(std::uint64_t bytes) {
  const std::uint64_t now = held.load();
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
  if (!reserve(size)) return nullptr;
  return counted(__libc_malloc(size), size);
}

void free(void* ptr) {
  if (ptr == nullptr) return;
  give_back(malloc_usable_size(ptr));
  __libc_free(ptr);
}

void* calloc(std::size_t nmemb, std::size_t size) {
  if (size != 0 && nmemb > std::numeric_limits<std::size_t>::max() / size) {
    refuse();
    return nullptr;
  }
  const std::size_t bytes = nmemb * size;
  if (!reserve(bytes)) return nullptr;
  return counted(__libc_calloc(nmemb, size), bytes);
}

void* realloc(void* ptr, std::size_t size) {
  if (ptr == nullptr) return malloc(size);
  if (size == 0) {
    free(ptr);
    return nullptr;
  }
  const std::size_t before = malloc_usable_size(ptr);
  const std::size_t grown = size > before ? size - before : 0;
  if (!reserve(grown)) return nullptr;
  void* moved = __libc_realloc(ptr, size);
  if (moved == nullptr) {
    give_back(grown);
    refuse();
    return nullptr;
  }
  // The old block's bytes and the growth taken, for what the new one holds.
  return counted(moved, before + grown);
}

void* memalign(std::size_t alignment, std::size_t size) { return aligned(alignment, size); }

void* aligned_alloc(std::size_t alignment, std::size_t size) { return aligned(alignment, size); }

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's are reserved names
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
  if (size > std::numeric_limits<std::size_t>::max() - (page - 1)) {
    refuse();
    return nullptr;
  }
  return aligned(page, (size + page - 1) / page * page);
}

}  // extern "C"
#endif
