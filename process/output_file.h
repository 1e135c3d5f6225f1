// The result is written to a temporary file beside its final name and renamed
// onto that name only once it is whole, so that a failed or interrupted save
// leaves an earlier file of that name exactly as it was.
#ifndef TURNPIX_OUTPUT_FILE_H
#define TURNPIX_OUTPUT_FILE_H

#include <string>

// How putting a result in place went.
struct Placement {
  int error = 0;  // the errno of the first failure, or 0
  // The result has replaced the earlier file, and an error is then its
  // directory's failed sync, which no rename back could undo.
  bool in_place = false;
};

// Whether the caller has said that it syncs the result, and its directory,
// itself (TURNPIX_CALLER_SYNCS=1, as turnpix-many runs turnpix).
bool caller_syncs_results();

// The temporary output, removed when it goes out of scope unless it has been
// put in place by then.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Creates ".NAME.XXXXXX" in the directory of `final_name`, readable and
  // writable by its owner only until it is renamed, and notes it for removal
  // should a signal end the run. 0, or the errno of the failure.
  int create(const char* final_name);

  // Gives the file the mode a new file would have under the umask, syncs it
  // to the disk, closes it and renames it onto `final_name`, then syncs the
  // directory that holds the new name: written, synced, renamed, so that no
  // crash leaves an empty or partial file in the earlier one's place. A
  // failure before the rename removes the temporary file. A file system that
  // cannot sync, or a directory that may be written but not read, fails
  // nothing. Where `synced` is false the caller makes the file and its name
  // durable itself, for many results at once: neither is synced here.
  Placement put_in_place(const char* final_name, bool synced = true);

  // Closes and removes the file, whatever state it is in; for a path that
  // leaves no destructor to run.
  void discard();

  int descriptor() const { return descriptor_; }
  // Empty once the file is put in place or removed.
  const std::string& path() const { return path_; }

 private:
  int descriptor_ = -1;
  std::string path_;
};

#endif
