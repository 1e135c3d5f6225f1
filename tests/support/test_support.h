// Fixtures for the tests: temporary directories, files, and small images made
// with FreeImage itself.
#ifndef TURNPIX_TESTS_TEST_SUPPORT_H
#define TURNPIX_TESTS_TEST_SUPPORT_H

#include <FreeImage.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ImageDeleter {
  void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using Image = std::unique_ptr<FIBITMAP, ImageDeleter>;

// A 24-bit image in which every pixel has its own colour, so that any turn,
// flip or shift shows.
Image make_pattern_image(unsigned width, unsigned height);

// An image of the given bit depth: 1, 4 and 8 bits with a palette, 24 and 32
// bits in colour, 16 bits (5-6-5) all black.
Image make_image_of_depth(unsigned width, unsigned height, unsigned bpp);

// The colour of the pattern at (x, y), counted from the top-left corner.
RGBQUAD pattern_colour(unsigned x, unsigned y);

// The colour at (x, y), counted from the top-left corner, as the image
// shows it (FreeImage counts rows from the bottom).
RGBQUAD colour_at(FIBITMAP* image, unsigned x, unsigned y);

// Saves `image` in `format` at `path`; fails the calling test when it cannot.
void save_image(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Names in `directory`, sorted, hidden ones included.
std::vector<std::string> names_in(const std::filesystem::path& directory);

// The last line of what a run printed, without its line feed.
std::string last_line_of(const std::string& out);

// `value` as four bytes, the most significant first, as PNG writes it.
std::string big_endian32(std::uint32_t value);

// A PNG chunk: its length, type, data and CRC.
std::string png_chunk(const std::string& type, const std::string& data);

#endif
