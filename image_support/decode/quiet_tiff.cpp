#include "quiet_tiff.h"

#include <cstddef>
#include <cstdio>

namespace {

ImageSource& source_of(thandle_t handle) { return *static_cast<ImageSource*>(handle); }

tmsize_t read_tiff(thandle_t handle, void* buffer, tmsize_t size) {
  if (size < 0) return -1;
  return static_cast<tmsize_t>(
      read_image_source(source_of(handle), buffer, static_cast<std::size_t>(size)));
}

tmsize_t write_tiff(thandle_t /*handle*/, void* /*buffer*/, tmsize_t /*size*/) { return -1; }

toff_t seek_tiff(thandle_t handle, toff_t offset, int whence) {
  const long long position =
      seek_image_source(source_of(handle), static_cast<long long>(offset), whence);
  return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

int close_tiff(thandle_t /*handle*/) { return 0; }

toff_t size_of_tiff(thandle_t handle) {
  const long long size = image_source_size(source_of(handle));
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

int map_tiff(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) { return 0; }

void unmap_tiff(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

TIFF* open_tiff(ImageSource& source, bool as_stored) {
  const std::size_t patches = source.patch_count;
  if (as_stored) source.patch_count = 0;
  TIFF* tiff = seek_image_source(source, 0, SEEK_SET) == 0
                   ? TIFFClientOpen("input", "rm", &source, read_tiff, write_tiff, seek_tiff,
                                    close_tiff, size_of_tiff, map_tiff, unmap_tiff)
                   : nullptr;
  source.patch_count = patches;
  return tiff;
}

}  // namespace

QuietTiff::QuietTiff(ImageSource& source, bool as_stored)
    : silenced_(nullptr, nullptr), tiff_(open_tiff(source, as_stored)) {}

QuietTiff::~QuietTiff() {
  if (tiff_ != nullptr) TIFFClose(tiff_);
}
