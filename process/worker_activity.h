// What the worker is doing, for the supervisor's report should it die: a
// page the two share, which the worker writes and the supervisor reads once
// the worker has ended. A compromised worker can write anything there, and
// so change no more than the words of that report.
#ifndef TURNPIX_WORKER_ACTIVITY_H
#define TURNPIX_WORKER_ACTIVITY_H

enum class LibraryActivity { none, loading, rotating, saving };

// Maps the shared page; in the supervisor, before the worker starts.
void share_worker_activity();

// In the worker: what the library is about to do, or `none` when it is not
// at work (a crash then gets no report).
void note_library_activity(LibraryActivity activity);

// In the supervisor: what the worker last noted.
LibraryActivity last_library_activity();

#endif
