// What the worker is doing, and the budget its image's claim gives it, for
// the supervisor's report should it die or be stopped: a page the two share,
// which the worker writes and the supervisor reads. A compromised worker can
// write anything there, and so change no more than the words of that report
// and how long, within the ceilings the supervisor set, it may run.
#ifndef TURNPIX_WORKER_ACTIVITY_H
#define TURNPIX_WORKER_ACTIVITY_H

#include <cstdint>

enum class LibraryActivity { none, loading, rotating, saving };

// What a claim allows a run: the image it claims, the memory its decoding
// and rotation need, and the processor and wall-clock time they may take.
struct RunBudget {
  unsigned width = 0;  // 0 until a claim is read
  unsigned height = 0;
  unsigned bpp = 0;
  std::uint64_t heap_bytes = 0;
  unsigned processor_seconds = 0;
  unsigned wall_seconds = 0;
};

// What the supervisor reads once the worker has ended, or while it waits.
struct WorkerReport {
  LibraryActivity activity = LibraryActivity::none;  // the last noted
  LibraryActivity stage = LibraryActivity::loading;  // the last other than none
  bool heap_refused = false;                         // a block was refused, in:
  LibraryActivity refused_in = LibraryActivity::loading;
  bool refused_before_claim = false;
  RunBudget budget;
};

// Maps the shared page; in the supervisor, before the worker starts.
void share_worker_activity();

// In the worker: what the library is about to do, or `none` when it is not
// at work (a crash then gets no report).
void note_library_activity(LibraryActivity activity);

// In the worker: the budget a claim gave the run.
void note_run_budget(const RunBudget& budget);

// In the worker, from the allocator: a block was refused. Async-signal-safe.
void note_heap_refusal();

// In the supervisor: what the worker last noted.
WorkerReport worker_report();
LibraryActivity last_library_activity();

#endif
