#include "output_sink.h"

#include <unistd.h>

#include <cerrno>

namespace {

void record_failure(OutputSink& sink, int error) {
  if (!sink.failed) sink.error = error;
  sink.failed = true;
}

OutputSink& sink_of(fi_handle handle) { return *static_cast<OutputSink*>(handle); }

unsigned DLL_CALLCONV read_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (size == 0) return 0;
  const std::size_t bytes = read_output(sink_of(handle), buffer, std::size_t{size} * count);
  return static_cast<unsigned>(bytes / size);
}

unsigned DLL_CALLCONV write_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (size == 0) return 0;
  const std::size_t bytes = write_output(sink_of(handle), buffer, std::size_t{size} * count);
  return static_cast<unsigned>(bytes / size);
}

int DLL_CALLCONV seek_proc(fi_handle handle, long offset, int origin) {
  return seek_output(sink_of(handle), offset, origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV tell_proc(fi_handle handle) {
  return static_cast<long>(seek_output(sink_of(handle), 0, SEEK_CUR));
}

}  // namespace

FreeImageIO output_sink_io() { return FreeImageIO{read_proc, write_proc, seek_proc, tell_proc}; }

std::size_t read_output(OutputSink& sink, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(sink.descriptor, static_cast<char*>(buffer) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) record_failure(sink, errno);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t write_output(OutputSink& sink, const void* buffer, std::size_t size) {
  // Once a write has failed the file is lost; the rest is dropped unwritten
  // and reported as done, which spares the user a library report a strip.
  if (sink.failed) return size;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put =
        write(sink.descriptor, static_cast<const char*>(buffer) + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that makes no progress and names no reason still loses data.
      record_failure(sink, put < 0 ? errno : 0);
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return done;
}

off_t seek_output(OutputSink& sink, off_t offset, int whence) {
  const off_t position = lseek(sink.descriptor, offset, whence);
  if (position < 0) record_failure(sink, errno);
  return position;
}
