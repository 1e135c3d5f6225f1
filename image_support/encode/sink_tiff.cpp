#include "sink_tiff.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "image_support.h"
#include "library_words.h"
#include "quiet_tiff.h"

namespace {

OutputSink& sink_of(thandle_t handle) { return *static_cast<OutputSink*>(handle); }

tmsize_t read_tiff(thandle_t handle, void* buffer, tmsize_t size) {
  return static_cast<tmsize_t>(
      read_output(sink_of(handle), buffer, static_cast<std::size_t>(size)));
}

tmsize_t write_tiff(thandle_t handle, void* buffer, tmsize_t size) {
  return static_cast<tmsize_t>(
      write_output(sink_of(handle), buffer, static_cast<std::size_t>(size)));
}

toff_t seek_tiff(thandle_t handle, toff_t offset, int whence) {
  const off_t position = seek_output(sink_of(handle), static_cast<off_t>(offset), whence);
  return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

// The descriptor is closed with the rest of the output.
int close_tiff(thandle_t /*handle*/) { return 0; }

toff_t size_of_tiff(thandle_t handle) {
  struct stat status {};
  if (fstat(sink_of(handle).descriptor, &status) != 0) return 0;
  return static_cast<toff_t>(status.st_size);
}

int map_tiff(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) { return 0; }
void unmap_tiff(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// The first of libtiff's reports while the written file is read back.
std::string first_complaint;

void keep_first_complaint(const char* module, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (is_libtiff_noise(module, text)) return;
  if (!first_complaint.empty()) return;
  std::string words = module != nullptr ? std::string(module) + ": " + text : text;
  // Without libtiff's closing full stop, as the messages it prints are.
  while (!words.empty() && words.back() == '.') words.pop_back();
  first_complaint = words;
}

// Whether libtiff, reading the directory, found samples beyond the colour
// that no ExtraSamples tag accounts for.
bool extra_samples_unsaid = false;

void note_unsaid_extra_samples(const char* /*module*/, const char* format, va_list /*arguments*/) {
  if (std::strstr(format, libtiff_extra_samples_unsaid.words) != nullptr) {
    extra_samples_unsaid = true;
  }
}

// The library's TIFF writer gives a float RGBA image's fourth sample no
// ExtraSamples tag, and libtiff reads such a file as invalid: the sample is
// marked as the straight alpha it is, as the writer marks 16-bit RGBA's.
// False where the file cannot be rewritten.
bool mark_float_alpha(OutputSink& sink) {
  extra_samples_unsaid = false;
  TIFF* tiff = nullptr;
  {
    const TiffHandlers noting(note_unsaid_extra_samples, note_unsaid_extra_samples);
    tiff = open_sink_tiff(sink, "r+");
  }
  if (tiff == nullptr) return true;  // the check says what is wrong
  std::uint16_t photometric = 0;
  std::uint16_t samples = 0;
  std::uint16_t bits = 0;
  std::uint16_t format = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  bool rewritten = true;
  if (extra_samples_unsaid && photometric == PHOTOMETRIC_RGB && samples == 4 && bits == 32 &&
      format == SAMPLEFORMAT_IEEEFP) {
    const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    rewritten =
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, alpha) != 0 && TIFFRewriteDirectory(tiff) != 0;
  }
  TIFFClose(tiff);
  return rewritten;
}

// The offset in a sub-directory pointer `tag` of the current directory, as
// libtiff gives it: a field of its own, or one it did not know and read as
// the file has it. 0 for none.
std::uint64_t sub_directory_at(TIFF* tiff, std::uint32_t tag) {
  const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
  if (field == nullptr) return 0;
  if (TIFFFieldPassCount(field) == 0) {
    std::uint64_t offset = 0;
    return TIFFGetField(tiff, tag, &offset) != 0 ? offset : 0;
  }
  std::uint32_t count = 0;
  const void* values = nullptr;
  if (TIFFGetField(tiff, tag, &count, &values) == 0 || count != 1 || values == nullptr) return 0;
  std::uint32_t offset = 0;
  std::memcpy(&offset, values, sizeof offset);
  return offset;
}

// Reads the EXIF, interoperability and GPS directories the first directory
// points to, as a reader of the file would; false where one cannot be read.
bool read_sub_directories(TIFF* tiff) {
  const std::uint64_t exif = sub_directory_at(tiff, TIFFTAG_EXIFIFD);
  const std::uint64_t gps = sub_directory_at(tiff, TIFFTAG_GPSIFD);
  if (exif != 0) {
    if (TIFFReadEXIFDirectory(tiff, exif) == 0) return false;
    const std::uint64_t interop = sub_directory_at(tiff, TIFFTAG_INTEROPERABILITYIFD);
    if (interop != 0 && TIFFReadEXIFDirectory(tiff, interop) == 0) return false;
  }
  return gps == 0 || TIFFReadGPSDirectory(tiff, gps) != 0;
}

}  // namespace

TIFF* open_sink_tiff(OutputSink& sink, const char* mode) {
  if (seek_output(sink, 0, SEEK_SET) != 0) return nullptr;
  // "m": no memory mapping; every access goes through the checked procedures.
  const std::string unmapped = std::string(mode) + "m";
  return TIFFClientOpen(sink.name, unmapped.c_str(), &sink, read_tiff, write_tiff, seek_tiff,
                        close_tiff, size_of_tiff, map_tiff, unmap_tiff);
}

std::string complaint_about_written_tiff(OutputSink& sink) {
  if (!mark_float_alpha(sink) && !sink.failed) return "libtiff cannot mark its alpha";
  first_complaint.clear();
  bool opened = false;
  {
    const TiffHandlers keeping(keep_first_complaint, keep_first_complaint);
    TIFF* tiff = open_sink_tiff(sink, "r");
    opened = tiff != nullptr;
    if (opened) {
      if (!read_sub_directories(tiff) && first_complaint.empty()) {
        first_complaint = "libtiff cannot read its EXIF or GPS directory";
      }
      TIFFClose(tiff);
    }
  }
  if (!opened && first_complaint.empty()) first_complaint = "libtiff cannot read it";
  return first_complaint;
}
