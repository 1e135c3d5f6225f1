// TIFF fixtures written by libtiff over a stdio stream. Not TIFFOpen: a
// static FreeImage carries a TIFFOpen of its own that opens nothing, and
// would take its place.
#ifndef TURNPIX_TESTS_TIFF_FILES_H
#define TURNPIX_TESTS_TIFF_FILES_H

#include <sys/types.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tiff_files {

inline tsize_t read_stream(thandle_t stream, tdata_t buffer, tsize_t size) {
  return static_cast<tsize_t>(
      std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(stream)));
}
inline tsize_t write_stream(thandle_t stream, tdata_t buffer, tsize_t size) {
  return static_cast<tsize_t>(
      std::fwrite(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(stream)));
}
inline toff_t seek_stream(thandle_t stream, toff_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(stream);
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(file));
}
inline int close_stream(thandle_t stream) { return std::fclose(static_cast<std::FILE*>(stream)); }
inline toff_t size_of_stream(thandle_t stream) {
  auto* file = static_cast<std::FILE*>(stream);
  const off_t here = ftello(file);
  fseeko(file, 0, SEEK_END);
  const off_t size = ftello(file);
  fseeko(file, here, SEEK_SET);
  return static_cast<toff_t>(size);
}
inline int no_map(thandle_t /*stream*/, tdata_t* /*base*/, toff_t* /*size*/) { return 0; }
inline void no_unmap(thandle_t /*stream*/, tdata_t /*base*/, toff_t /*size*/) {}

}  // namespace tiff_files

// The TIFF at `path`, to read; null where it cannot be opened.
inline TIFF* open_tiff(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  using namespace tiff_files;
  TIFF* tiff = TIFFClientOpen(path.c_str(), "rm", file, read_stream, write_stream, seek_stream,
                              close_stream, size_of_stream, no_map, no_unmap);
  if (tiff == nullptr) std::fclose(file);
  return tiff;
}

// A new TIFF at `path`, in libtiff's write `mode` ("w", or "wb" for
// big-endian); null where it cannot be made.
inline TIFF* create_tiff(const std::filesystem::path& path, const char* mode) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) return nullptr;
  using namespace tiff_files;
  TIFF* tiff =
      TIFFClientOpen(path.c_str(), (std::string(mode) + "m").c_str(), file, read_stream,
                     write_stream, seek_stream, close_stream, size_of_stream, no_map, no_unmap);
  if (tiff == nullptr) std::fclose(file);
  return tiff;
}

// The fields of a 16 x 8 RGB picture of one strip: start_rgb_tiff's, or a
// second directory's.
inline void set_rgb_tiff_fields(TIFF* tiff) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
}

// A new 16 x 8 RGB TIFF of one strip, its rows to come with
// finish_rgb_tiff; the caller adds what else it holds in between.
inline TIFF* start_rgb_tiff(const std::filesystem::path& path, const char* mode = "w") {
  TIFF* tiff = create_tiff(path, mode);
  if (tiff != nullptr) set_rgb_tiff_fields(tiff);
  return tiff;
}

// Writes the rows of start_rgb_tiff's picture, each byte its own value, and
// closes the file.
inline void finish_rgb_tiff(TIFF* tiff) {
  std::string rows(std::size_t{16} * 8 * 3, '\0');
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<char>(i * 7 % 251);
  TIFFWriteEncodedStrip(tiff, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
  TIFFClose(tiff);
}

#endif
