#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "termination.h"

namespace {

mode_t mode_for_new_files() {
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

std::string temporary_name_for(const std::string& final_name) {
  const std::size_t slash = final_name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // "out/a.tif" becomes "out/.a.tif.XXXXXX"; staying in the same directory lets rename work
  // without crossing file systems.
  return final_name.substr(0, base) + "." + final_name.substr(base) + ".XXXXXX";
}

// The file system offers no sync of this descriptor: nothing more can be
// done, and nothing has failed.
bool cannot_sync_here(int error) { return error == EINVAL || error == ENOTSUP || error == ENOSYS; }

int sync_or_errno(int descriptor) {
  return fsync(descriptor) == 0 || cannot_sync_here(errno) ? 0 : errno;
}

// The new name reaches the disk only with its directory.
int sync_directory_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : name.substr(0, slash);
  const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno == EACCES ? 0 : errno;
  const int error = sync_or_errno(descriptor);
  close(descriptor);
  return error;
}

}  // namespace

bool caller_syncs_results() {
  const char* told = std::getenv("TURNPIX_CALLER_SYNCS");
  return told != nullptr && std::strcmp(told, "1") == 0;
}

int TemporaryFile::create(const char* final_name) {
  std::string path = temporary_name_for(final_name);
  // A signal between creating the file and noting its name would leave behind a file the handler
  // knows nothing of.
  block_termination_signals(true);
  descriptor_ = mkostemp(path.data(), O_CLOEXEC);
  const int error = descriptor_ < 0 ? errno : 0;
  if (descriptor_ >= 0) {
    path_ = path;
    note_temporary_file(path_.c_str());
  }
  block_termination_signals(false);
  return error;
}

Placement TemporaryFile::put_in_place(const char* final_name, bool synced) {
  Placement placement;
  int& error = placement.error;
  if (fchmod(descriptor_, mode_for_new_files()) != 0) error = errno;
  if (error == 0 && synced) error = sync_or_errno(descriptor_);
  // The caller syncs many results at once: their writing to the disk starts
  // now, beside the work of other runs, so that its sync finds little left.
  if (error == 0 && !synced) sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0) {
    block_termination_signals(true);
    if (std::rename(path_.c_str(), final_name) == 0) {
      note_temporary_file(nullptr);
      path_.clear();
      placement.in_place = true;
    } else {
      error = errno;
    }
    block_termination_signals(false);
  }
  if (placement.in_place) {
    if (synced) error = sync_directory_of(final_name);
  } else {
    discard();
  }
  return placement;
}

void TemporaryFile::discard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!path_.empty()) {
    block_termination_signals(true);
    unlink(path_.c_str());
    note_temporary_file(nullptr);
    block_termination_signals(false);
    path_.clear();
  }
}
