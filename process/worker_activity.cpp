#include "worker_activity.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace {

std::atomic<int>* shared_activity = nullptr;

}  // namespace

void share_worker_activity() {
  void* page = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) shared_activity = new (page) std::atomic<int>(0);
}

void note_library_activity(LibraryActivity activity) {
  if (shared_activity != nullptr) shared_activity->store(static_cast<int>(activity));
}

LibraryActivity last_library_activity() {
  if (shared_activity == nullptr) return LibraryActivity::none;
  const int noted = shared_activity->load();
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
