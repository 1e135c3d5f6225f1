#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "run_guard.h"

namespace {

void record_failure(OutputFile& file, int error) {
  if (!file.failed) file.error = error;
  file.failed = true;
}

OutputFile& file_of(fi_handle handle) { return *static_cast<OutputFile*>(handle); }

unsigned DLL_CALLCONV read_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (size == 0) return 0;
  const std::size_t bytes = read_output_file(file_of(handle), buffer, std::size_t{size} * count);
  return static_cast<unsigned>(bytes / size);
}

unsigned DLL_CALLCONV write_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (size == 0) return 0;
  const std::size_t bytes = write_output_file(file_of(handle), buffer, std::size_t{size} * count);
  return static_cast<unsigned>(bytes / size);
}

int DLL_CALLCONV seek_proc(fi_handle handle, long offset, int origin) {
  return seek_output_file(file_of(handle), offset, origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV tell_proc(fi_handle handle) {
  return static_cast<long>(seek_output_file(file_of(handle), 0, SEEK_CUR));
}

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

bool open_output_file(const char* final_name, OutputFile& file) {
  std::string path = temporary_name_for(final_name);
  block_termination_signals(true);
  file.descriptor = mkostemp(path.data(), O_CLOEXEC);
  if (file.descriptor < 0) {
    record_failure(file, errno);
  } else {
    file.temporary_path = path;
    note_temporary_file(file.temporary_path.c_str());
  }
  block_termination_signals(false);
  return file.descriptor >= 0;
}

FreeImageIO output_file_io() { return FreeImageIO{read_proc, write_proc, seek_proc, tell_proc}; }

std::size_t read_output_file(OutputFile& file, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(file.descriptor, static_cast<char*>(buffer) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) record_failure(file, errno);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t write_output_file(OutputFile& file, const void* buffer, std::size_t size) {
  // Once a write has failed the file is lost; the rest is dropped unwritten
  // and reported as done, which spares the user a library report a strip.
  if (file.failed) return size;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put =
        write(file.descriptor, static_cast<const char*>(buffer) + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that makes no progress and names no reason still loses data.
      record_failure(file, put < 0 ? errno : 0);
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return done;
}

off_t seek_output_file(OutputFile& file, off_t offset, int whence) {
  const off_t position = lseek(file.descriptor, offset, whence);
  if (position < 0) record_failure(file, errno);
  return position;
}

bool replace_with_output_file(OutputFile& file, const char* final_name) {
  if (!file.failed && fchmod(file.descriptor, mode_for_new_files()) != 0) {
    record_failure(file, errno);
  }
  const int descriptor = file.descriptor;
  file.descriptor = -1;
  if (close(descriptor) != 0) record_failure(file, errno);
  if (file.failed) {
    discard_output_file(file);
    return false;
  }
  block_termination_signals(true);
  const bool renamed = std::rename(file.temporary_path.c_str(), final_name) == 0;
  if (renamed) {
    note_temporary_file(nullptr);
    file.temporary_path.clear();
  } else {
    record_failure(file, errno);
  }
  block_termination_signals(false);
  if (!renamed) discard_output_file(file);
  return renamed;
}

void discard_output_file(OutputFile& file) {
  if (file.descriptor >= 0) close(file.descriptor);
  file.descriptor = -1;
  if (!file.temporary_path.empty()) {
    block_termination_signals(true);
    unlink(file.temporary_path.c_str());
    note_temporary_file(nullptr);
    block_termination_signals(false);
    file.temporary_path.clear();
  }
}
