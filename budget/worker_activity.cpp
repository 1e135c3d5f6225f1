#include "worker_activity.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace {

struct SharedPage {
  std::atomic<int> activity{0};
  std::atomic<int> stage{static_cast<int>(LibraryActivity::loading)};
  std::atomic<int> refused_in{-1};  // -1: nothing refused
  std::atomic<bool> refused_before_claim{false};
  std::atomic<unsigned> width{0};
  std::atomic<unsigned> height{0};
  std::atomic<unsigned> bpp{0};
  std::atomic<std::uint64_t> heap_bytes{0};
  std::atomic<unsigned> processor_seconds{0};
  std::atomic<unsigned> wall_seconds{0};
};

SharedPage* shared = nullptr;

// Whatever a compromised worker wrote, one of the four.
LibraryActivity activity_of(int noted) {
  switch (noted) {
    case static_cast<int>(LibraryActivity::loading):
      return LibraryActivity::loading;
    case static_cast<int>(LibraryActivity::rotating):
      return LibraryActivity::rotating;
    case static_cast<int>(LibraryActivity::saving):
      return LibraryActivity::saving;
    default:
      return LibraryActivity::none;
  }
}

}  // namespace

void share_worker_activity() {
  void* page =
      mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) shared = new (page) SharedPage;
}

void note_library_activity(LibraryActivity activity) {
  if (shared == nullptr) return;
  shared->activity.store(static_cast<int>(activity));
  if (activity != LibraryActivity::none) shared->stage.store(static_cast<int>(activity));
}

void note_run_budget(const RunBudget& budget) {
  if (shared == nullptr) return;
  shared->width.store(budget.width);
  shared->height.store(budget.height);
  shared->bpp.store(budget.bpp);
  shared->heap_bytes.store(budget.heap_bytes);
  shared->processor_seconds.store(budget.processor_seconds);
  shared->wall_seconds.store(budget.wall_seconds);
}

void note_heap_refusal() {
  if (shared == nullptr) return;
  int none = -1;
  if (shared->refused_in.compare_exchange_strong(none, shared->stage.load())) {
    shared->refused_before_claim.store(shared->width.load() == 0);
  }
}

WorkerReport worker_report() {
  WorkerReport report;
  if (shared == nullptr) return report;
  report.activity = activity_of(shared->activity.load());
  report.stage = activity_of(shared->stage.load());
  const int refused_in = shared->refused_in.load();
  report.heap_refused = refused_in >= 0;
  report.refused_in = activity_of(refused_in);
  report.refused_before_claim = shared->refused_before_claim.load();
  report.budget.width = shared->width.load();
  report.budget.height = shared->height.load();
  report.budget.bpp = shared->bpp.load();
  report.budget.heap_bytes = shared->heap_bytes.load();
  report.budget.processor_seconds = shared->processor_seconds.load();
  report.budget.wall_seconds = shared->wall_seconds.load();
  return report;
}

LibraryActivity last_library_activity() { return worker_report().activity; }
