#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "termination.h"

namespace {

mode_t mode_for_new_files() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

std::string temporary_name_for(const std::string& final_name) {
  const std::size_t slash = final_name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return final_name.substr(0, base) + "." + final_name.substr(base) + ".XXXXXX";
}

}  // namespace

int create_temporary_file(const char* final_name, TemporaryFile& file) {
  std::string path = temporary_name_for(final_name);
  block_termination_signals(true);
  file.descriptor = mkostemp(path.data(), O_CLOEXEC);
  const int error = file.descriptor < 0 ? errno : 0;
  if (file.descriptor >= 0) {
    file.path = path;
    note_temporary_file(file.path.c_str());
  }
  block_termination_signals(false);
  return error;
}

int replace_with_temporary_file(TemporaryFile& file, const char* final_name) {
  int error = 0;
  if (fchmod(file.descriptor, mode_for_new_files()) != 0) error = errno;
  const int descriptor = file.descriptor;
  file.descriptor = -1;
  if (close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0) {
    block_termination_signals(true);
    if (std::rename(file.path.c_str(), final_name) == 0) {
      note_temporary_file(nullptr);
      file.path.clear();
    } else {
      error = errno;
    }
    block_termination_signals(false);
  }
  if (error != 0) discard_temporary_file(file);
  return error;
}

void discard_temporary_file(TemporaryFile& file) {
  if (file.descriptor >= 0) close(file.descriptor);
  file.descriptor = -1;
  if (!file.path.empty()) {
    block_termination_signals(true);
    unlink(file.path.c_str());
    note_temporary_file(nullptr);
    block_termination_signals(false);
    file.path.clear();
  }
}
