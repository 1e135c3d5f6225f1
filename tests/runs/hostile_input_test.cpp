// Damaged and hostile inputs, derived from valid images in several formats.
// Whatever the library makes of them, a run must keep the tool's contract:
// status 0 only with a readable rotated.tif; otherwise status 1, a line that
// says what failed, and no rotated.tif.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"
#include "tiff_files.h"

namespace fs = std::filesystem;

namespace {

struct Variant {
  std::string name;
  std::string bytes;
};

std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

void put_little_endian(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Run-length true colour, 8000 x 8000, every packet 128 pixels of one
// colour: a TGA of 2 MB that holds its claim.
std::string run_length_tga_of_8000_square() {
  std::string tga(18, '\0');
  tga[2] = 10;
  put_little_endian(tga, 12, 8000, 2);
  put_little_endian(tga, 14, 8000, 2);
  tga[16] = 24;
  for (int packet = 0; packet < 8000 * 8000 / 128; ++packet) tga += "\xFF\x55\x55\x55";
  return tga;
}

// Cuts and flipped bytes at fixed places, the same on every run.
void add_damaged(std::vector<Variant>& variants, const std::string& stem,
                 const std::string& extension, const std::string& bytes) {
  const std::size_t size = bytes.size();
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{8}, std::size_t{16}, std::size_t{40}, size / 2, size - 1}) {
    if (length < size) {
      variants.push_back(
          {stem + "-cut" + std::to_string(length) + extension, bytes.substr(0, length)});
    }
  }
  // Not byte 20: in a BMP it would claim a width of millions, and a valid
  // rotation of hundreds of megabytes is no test of damage.
  for (const std::size_t at : {std::size_t{2}, std::size_t{12}, std::size_t{30}, size / 3, size / 2,
                               2 * size / 3, size - 2}) {
    if (at < size) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
      variants.push_back({stem + "-flip" + std::to_string(at) + extension, flipped});
    }
  }
}

// Headers that claim sizes far beyond what the file holds or memory allows.
void add_huge_claims(std::vector<Variant>& variants, const std::string& png, const std::string& bmp,
                     const std::string& gif) {
  for (const std::uint32_t side : {1000000U, 0x7FFFFFFFU}) {
    std::string claim = png;  // IHDR: width and height at 16, its CRC at 29
    put_big_endian(claim, 16, side);
    put_big_endian(claim, 20, side);
    put_big_endian(claim, 29, crc32_of(claim.substr(12, 17)));
    variants.push_back({"huge" + std::to_string(side) + ".png", claim});

    claim = bmp;  // BITMAPINFOHEADER: width and height at 18
    put_little_endian(claim, 18, side, 4);
    put_little_endian(claim, 22, side, 4);
    variants.push_back({"huge" + std::to_string(side) + ".bmp", claim});
  }
  std::string claim = gif;  // logical screen: width and height at 6
  put_little_endian(claim, 6, 0xFFFF, 2);
  put_little_endian(claim, 8, 0xFFFF, 2);
  variants.push_back({"huge.gif", claim});
}

// The patterns of the lines that end a failed run, shared with tools/sweep.
std::vector<std::string> failure_line_patterns() {
  std::ifstream file(std::string(TURNPIX_SOURCE_DIR) + "/tools/failure-lines");
  std::vector<std::string> patterns;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    patterns.push_back(line.substr(0, line.find('\t')));
  }
  return patterns;
}

bool reports_a_failure(const std::string& out) {
  static const std::vector<std::string> patterns = failure_line_patterns();
  if (out.empty() || out.back() != '\n') return false;
  const std::size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  const std::string last = out.substr(start == std::string::npos ? 0 : start + 1);
  const std::string line = last.substr(0, last.size() - 1);
  return std::any_of(patterns.begin(), patterns.end(), [&line](const std::string& pattern) {
    return fnmatch(pattern.c_str(), line.c_str(), 0) == 0;
  });
}

// Checks one run against the contract, naming the input in every complaint.
void expect_contract_kept(const fs::path& work, const std::string& input,
                          const std::vector<std::string>& arguments) {
  const fs::path output = work / "rotated.tif";
  fs::remove(output);
  RunOptions options;
  options.time_limit = 60;
  options.memory_limit = 4ULL << 30;
  const Outcome run = run_turnpix(arguments, work, options);
  std::string how;
  for (const std::string& argument : arguments) how += " " + argument;
  SCOPED_TRACE("turnpix" + how);
  if (run.signal == SIGALRM) {
    ADD_FAILURE() << "library hang: " << input << " ran past the time limit";
  } else if (run.signal != 0) {
    ADD_FAILURE() << "library crash: " << input << " ended turnpix with signal " << run.signal
                  << " (" << strsignal(run.signal) << ")";
  } else if (run.exit_status == 0) {
    Image rotated(FreeImage_Load(FIF_TIFF, output.c_str(), 0));
    EXPECT_NE(rotated, nullptr) << input << ": status 0 without a readable rotated.tif";
  } else {
    EXPECT_EQ(run.exit_status, 1) << input << "\n" << run.out << run.err;
    EXPECT_TRUE(reports_a_failure(run.out)) << input << ": no failure line in\n" << run.out;
    EXPECT_FALSE(fs::exists(output)) << input << ": rotated.tif written by a failed run";
  }
  for (const auto& entry : fs::directory_iterator(work)) {
    EXPECT_NE(entry.path().filename().string().rfind(".rotated.tif.", 0), 0U)
        << input << ": temporary file " << entry.path() << " left behind";
  }
}

class HostileInput : public ::testing::Test {
 protected:
  std::string valid(FREE_IMAGE_FORMAT format, unsigned bpp, const std::string& name) {
    save_image(make_image_of_depth(24, 16, bpp).get(), format, fixtures_ / name);
    return read_file(fixtures_ / name);
  }

  // A quarter turn of `bytes` as `name` fails with "Could not load NAME:
  // REASON" and writes nothing.
  void expect_not_loaded(const std::string& name, const std::string& bytes,
                         const std::string& reason) {
    SCOPED_TRACE(name);
    write_file(work_ / name, bytes);
    const Outcome run = run_turnpix({name, "90", "1"}, work_.path());
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_EQ(last_line_of(run.out), "Could not load " + name + ": " + reason);
    EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
  }

  TempDir fixtures_;
  TempDir work_;
};

TEST_F(HostileInput, DamagedFilesEndInASuccessOrAnHonestFailure) {
  const std::string png = valid(FIF_PNG, 24, "in.png");
  const std::string bmp = valid(FIF_BMP, 24, "in.bmp");
  const std::string gif = valid(FIF_GIF, 8, "in.gif");
  std::vector<Variant> variants;
  add_damaged(variants, "png", ".png", png);
  add_damaged(variants, "bmp", ".bmp", bmp);
  add_damaged(variants, "gif", ".gif", gif);
  add_damaged(variants, "jpeg", ".jpg", valid(FIF_JPEG, 24, "in.jpg"));
  add_damaged(variants, "tiff", ".tif", valid(FIF_TIFF, 24, "in.tif"));
  add_damaged(variants, "tga", ".tga", valid(FIF_TARGA, 24, "in.tga"));
  add_huge_claims(variants, png, bmp, gif);
  variants.push_back({"empty.png", ""});
  variants.push_back({"empty", ""});

  for (const Variant& variant : variants) {
    write_file(work_ / variant.name, variant.bytes);
    expect_contract_kept(work_.path(), variant.name, {variant.name, "90", "1"});
    expect_contract_kept(work_.path(), variant.name, {variant.name, "30", "2", "0"});
  }
}

// Small files that claim pictures of 20000 x 20000 pixels (a GIF, whose
// sides are 16 bits, 65535 x 65535): each layout and compression has a least
// size for such a claim, and a file below it is refused before a pixel
// buffer exists.
std::string little_endian(std::uint32_t value, int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  put_little_endian(bytes, 0, value, size);
  return bytes;
}

std::string big_endian(std::uint32_t value, int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (size - 1 - i)));
  }
  return bytes;
}

// A valid file of `format` whose header's sides are set to `side`: for JPEG
// the frame's, for TIFF the first directory's.
std::string with_sides(const std::string& file, FREE_IMAGE_FORMAT format, std::uint32_t side) {
  std::string claim = file;
  if (format == FIF_JPEG) {
    const std::size_t frame = claim.find("\xFF\xC0");
    claim.replace(frame + 5, 4, big_endian(side, 2) + big_endian(side, 2));
    return claim.substr(0, claim.find("\xFF\xDA") + 64);
  }
  // TIFF, little-endian: each entry's value replaced where it is a side.
  const auto at = [&claim](std::size_t offset) {
    return static_cast<std::size_t>(static_cast<unsigned char>(claim[offset])) |
           static_cast<std::size_t>(static_cast<unsigned char>(claim[offset + 1])) << 8U;
  };
  const std::size_t directory = at(4);
  const std::size_t entries = at(directory);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    const int size = at(entry + 2) == 3 ? 2 : 4;
    if (at(entry) == 256 || at(entry) == 257) {
      claim.replace(entry + 8, static_cast<std::size_t>(size), little_endian(side, size));
    }
  }
  return claim;
}

// Whole files of formats FreeImage reads but cannot write, 16 x 8 pixels
// of 24 bits (the CUT and IFF ones of 8), each byte its own value.
std::string pixel_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

std::string sun_raster() {
  return big_endian(0x59A66A95U, 4) + big_endian(16, 4) + big_endian(8, 4) + big_endian(24, 4) +
         big_endian(std::uint32_t{16} * 8 * 3, 4) + big_endian(1, 4) + big_endian(0, 4) +
         big_endian(0, 4) + pixel_bytes(std::size_t{16} * 8 * 3);
}

std::string dds_of_rgb() {
  std::string dds = "DDS " + little_endian(124, 4) + little_endian(0x100F, 4) +
                    little_endian(8, 4) + little_endian(16, 4) + std::string(56, '\0');
  dds += little_endian(32, 4) + little_endian(0x40, 4) + std::string(4, '\0') +
         little_endian(24, 4) + little_endian(0xFF0000, 4) + little_endian(0xFF00, 4) +
         little_endian(0xFF, 4);
  return dds + std::string(128 - dds.size(), '\0') + pixel_bytes(std::size_t{16} * 8 * 3);
}

std::string sgi_of_rgb() {
  return big_endian(474, 2) + std::string("\0\x01", 2) + big_endian(3, 2) + big_endian(16, 2) +
         big_endian(8, 2) + big_endian(3, 2) + big_endian(0, 4) + big_endian(255, 4) +
         std::string(492, '\0') + pixel_bytes(std::size_t{16} * 8 * 3);
}

// Rows of two runs of 8, each row ending in a zero and two bytes.
std::string halo_cut() {
  std::string cut = little_endian(16, 2) + little_endian(8, 2) + little_endian(0, 4);
  for (int row = 0; row < 8; ++row) {
    cut += std::string("\x88") + static_cast<char>(row * 30) + "\x88" +
           static_cast<char>(row * 30 + 9) + std::string(3, '\0');
  }
  return cut;
}

// 16 x 8 of 24 bits, run-length coded, as writers make it without the
// optional footer: a run of 8 pixels and 8 literal ones a row.
std::string targa_rle_without_footer() {
  std::string tga = std::string("\0\0\x0A", 3) + std::string(9, '\0') + little_endian(16, 2) +
                    little_endian(8, 2) + "\x18\x20";
  const std::string pixels = pixel_bytes(std::size_t{8} * 8 * 3);
  for (std::size_t row = 0; row < 8; ++row) {
    tga += "\x87" + pixels.substr(row * 24, 3) + "\x07" + pixels.substr(row * 24, 24);
  }
  return tga;
}

// 16 x 8 of 8 bits, run-length coded as literals, with its 256 colours after
// the rows as the format has them.
std::string pcx_with_palette() {
  std::string pcx = std::string("\x0A\x05\x01\x08", 4) + little_endian(0, 4) +
                    little_endian(15, 2) + little_endian(7, 2) + std::string(52, '\0') + '\0' +
                    '\x01' + little_endian(16, 2) + little_endian(1, 2) + std::string(58, '\0');
  std::string rows = pixel_bytes(std::size_t{16} * 8);
  for (char& c : rows) c = static_cast<char>(static_cast<unsigned char>(c) % 0xC0);
  return pcx + rows + '\x0C' + pixel_bytes(768);
}

std::string iff_pbm(const std::string& body, unsigned char packing) {
  std::string bmhd = big_endian(16, 2) + big_endian(8, 2) + std::string(4, '\0');
  bmhd += std::string("\x08\0", 2) + static_cast<char>(packing) + std::string(3, '\0') +
          "\x0A\x0B" + big_endian(16, 2) + big_endian(8, 2);
  std::string cmap(768, '\0');
  for (std::size_t i = 0; i < cmap.size(); ++i) cmap[i] = static_cast<char>(i / 3);
  const std::string form = "PBM BMHD" + big_endian(20, 4) + bmhd + "CMAP" + big_endian(768, 4) +
                           cmap + "BODY" + big_endian(static_cast<std::uint32_t>(body.size()), 4) +
                           body + (body.size() % 2 != 0 ? std::string(1, '\0') : "");
  return "FORM" + big_endian(static_cast<std::uint32_t>(form.size()), 4) + form;
}

// Uncompressed RGB, a plane a channel, with these image resources.
// FreeImage's own PSD writer leaks.
std::string photoshop(const std::string& resources = "") {
  return "8BPS" + big_endian(1, 2) + std::string(6, '\0') + big_endian(3, 2) + big_endian(8, 4) +
         big_endian(16, 4) + big_endian(8, 2) + big_endian(3, 2) + std::string(4, '\0') +
         big_endian(static_cast<std::uint32_t>(resources.size()), 4) + resources +
         std::string(4, '\0') + big_endian(0, 2) + pixel_bytes(std::size_t{16} * 8 * 3);
}

std::string koala() { return std::string("\0\x60", 2) + pixel_bytes(10001); }

struct Bomb {
  Bomb(std::string file, std::string content, std::string sides = "20000 x 20000",
       std::string end = "")
      : name(std::move(file)),
        bytes(std::move(content)),
        claimed(std::move(sides)),
        holds(std::move(end)) {}
  std::string name;
  std::string bytes;
  std::string claimed;
  std::string holds;  // the line's end: "holds N bytes" where empty, or the image data's size
};

// Small files that claim pictures of 20000 x 20000 pixels (a GIF, whose
// sides are 16 bits, 65535 x 65535; the fixed sizes their own): each layout
// and compression has a least size for such a claim, over the image's own
// data, and a file below it is refused before a pixel buffer exists. An
// image inside the file that the library decodes instead is weighed too.
TEST_F(HostileInput, AClaimTheFileCannotHoldIsRefusedBeforeDecoding) {
  const std::string side = little_endian(20000, 2);
  const std::string sides = side + side;
  const std::string gif = valid(FIF_GIF, 8, "in.gif");
  std::string gif_bomb = gif;  // the logical screen and the first image, 65535 x 65535
  put_little_endian(gif_bomb, 6, 0xFFFF, 2);
  put_little_endian(gif_bomb, 8, 0xFFFF, 2);
  const std::size_t image = gif_bomb.find(',', 13);
  put_little_endian(gif_bomb, image + 5, 0xFFFF, 2);
  put_little_endian(gif_bomb, image + 7, 0xFFFF, 2);
  // 20000 x 20000 in clear and end codes, behind a comment as long as a
  // whole file of that claim could be.
  std::string padding;
  for (int block = 0; block < 150; ++block) padding += "\xFF" + std::string(255, 'p');
  const std::string padded_gif = "GIF89a" + sides + std::string(3, '\0') + "!\xFE" + padding +
                                 '\0' + "," + std::string(4, '\0') + sides + '\0' + "\x08\x02" +
                                 std::string("\0\x01\0", 3) + ";";
  const std::string jpeg = with_sides(valid(FIF_JPEG, 24, "in.jpg"), FIF_JPEG, 30000);
  const std::string zeros(64, '\0');
  std::vector<Bomb> bombs = {
      {"bomb.gif", gif_bomb.substr(0, image + 20), "65535 x 65535"},
      {"padded.gif", padded_gif, "20000 x 20000", "its image data is 2 bytes"},
      {"bomb.ppm", "P6\n20000 20000\n255\n" + zeros},
      {"bomb.pgm", "P5\n20000 20000\n255\n" + zeros},
      {"bomb.pfm", "PF\n20000 20000\n-1.0\n" + zeros},
      {"bomb.bmp", "BM" + little_endian(0, 4) + little_endian(0, 4) + little_endian(54, 4) +
                       little_endian(40, 4) + little_endian(20000, 4) + little_endian(20000, 4) +
                       little_endian(1, 2) + little_endian(24, 2) + std::string(24, '\0') + zeros},
      // The first icon's header claims 20000 x 40000: the XOR bits and the AND mask.
      {"bomb.ico", little_endian(0, 2) + little_endian(1, 2) + little_endian(1, 2) +
                       std::string(8, '\0') + little_endian(40, 4) + little_endian(22, 4) +
                       little_endian(40, 4) + little_endian(20000, 4) + little_endian(40000, 4) +
                       little_endian(1, 2) + little_endian(24, 2) + std::string(24, '\0') + zeros},
      {"bomb.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0", 12) + sides + "\x18" + '\0' + zeros},
      {"rle.tga", std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0", 12) + sides + "\x18" + '\0' + zeros},
      {"bomb.ras", big_endian(0x59A66A95U, 4) + big_endian(20000, 4) + big_endian(20000, 4) +
                       big_endian(24, 4) + big_endian(0, 4) + big_endian(2, 4) + big_endian(0, 4) +
                       big_endian(0, 4) + zeros},
      {"bomb.cut", sides + little_endian(0, 2) + zeros},
      {"bomb.xpm", "/* XPM */\nstatic char *b[] = {\n\"20000 20000 1 1\",\n\"a c #000000\",\n};\n"},
      {"bomb.psd", "8BPS" + big_endian(1, 2) + std::string(6, '\0') + big_endian(3, 2) +
                       big_endian(20000, 4) + big_endian(20000, 4) + big_endian(8, 2) +
                       big_endian(3, 2) + std::string(12, '\0') + std::string(2, '\0') + zeros},
      {"bomb.pcx", std::string("\x0A\x05\x01\x08\0\0\0\0", 8) + little_endian(19999, 2) +
                       little_endian(19999, 2) + std::string(52, '\0') + '\0' + '\x03' +
                       little_endian(20000, 2) + std::string(60, '\0') + zeros},
      {"bomb.sgi", big_endian(474, 2) + std::string("\0\x01", 2) + big_endian(3, 2) +
                       big_endian(20000, 2) + big_endian(20000, 2) + big_endian(3, 2) +
                       std::string(500, '\0') + zeros},
      {"bomb.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n" + zeros},
      {"bomb.wbmp", std::string("\0\0\x81\x9C\x20\x81\x9C\x20", 8) + zeros},
      {"bomb.xbm",
       "#define b_width 20000\n#define b_height 20000\nstatic char b_bits[] = {0x00};\n"},
      {"bomb.dds", "DDS " + little_endian(124, 4) + little_endian(0x100F, 4) +
                       little_endian(20000, 4) + little_endian(20000, 4) + std::string(108, '\0') +
                       zeros},
      {"bomb.iff", "FORM" + big_endian(40, 4) + "ILBMBMHD" + big_endian(20, 4) +
                       big_endian(20000, 2) + big_endian(20000, 2) + std::string(4, '\0') + "\x18" +
                       '\0' + '\x01' + std::string(9, '\0') + "BODY" + big_endian(0, 4)},
      {"bomb.koa", std::string("\0\x60", 2), "320 x 200"},
      {"bomb.pcd", std::string(1, '\0'), "768 x 512"},
      {"bomb.jpg", with_sides(valid(FIF_JPEG, 24, "in.jpg"), FIF_JPEG, 20000)},
      {"bomb.tif", with_sides(valid(FIF_TIFF, 24, "in.tif"), FIF_TIFF, 20000)},
      // libjpeg passes over bytes between markers that are not one.
      {"junk.jpg", "\xFF\xD8" + std::string(1, '\0') + jpeg.substr(2), "30000 x 30000"},
      // A PICT's frame of 1 x 1 around the JPEG FreeImage decodes instead.
      {"jpeg.pict",
       std::string(512, '\0') + big_endian(0, 2) + big_endian(0, 4) + big_endian(0x00010001, 4) +
           std::string("\x00\x11\x02\xFF\x82\x00", 6) +
           big_endian(static_cast<std::uint32_t>(jpeg.size()), 4) + jpeg,
       "30000 x 30000"},
  };
  // One pixel in a tile of 16384 x 16384, which FreeImage decodes whole.
  TIFF* tiled = create_tiff(fixtures_ / "tile.tif", "w");
  ASSERT_NE(tiled, nullptr);
  TIFFSetField(tiled, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(tiled, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiled, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiled, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiled, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiled, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiled, TIFFTAG_TILEWIDTH, 16384);
  TIFFSetField(tiled, TIFFTAG_TILELENGTH, 16384);
  char pixel[3] = {1, 2, 3};
  TIFFWriteRawTile(tiled, 0, pixel, sizeof pixel);
  TIFFClose(tiled);
  bombs.emplace_back("tile.tif", read_file(fixtures_ / "tile.tif"), "16384 x 16384");
  std::string png = valid(FIF_PNG, 24, "in.png");  // IHDR: sides at 16 and 20, its CRC at 29
  put_big_endian(png, 16, 20000);
  put_big_endian(png, 20, 20000);
  put_big_endian(png, 29, crc32_of(png.substr(12, 17)));
  bombs.emplace_back("bomb.png", png);
  // An MNG's frame of 1 x 1 around that PNG, which FreeImage decodes whole.
  const std::string mhdr = "MHDR" + big_endian(1, 4) + big_endian(1, 4) + std::string(20, '\0');
  bombs.emplace_back("bomb.mng", "\x8AMNG\r\n\x1A\n" + big_endian(28, 4) + mhdr +
                                     big_endian(crc32_of(mhdr), 4) + png.substr(8));
  for (const Bomb& bomb : bombs) {
    write_file(work_ / bomb.name, bomb.bytes);
    const std::string holds =
        bomb.holds.empty() ? "holds " + std::to_string(bomb.bytes.size()) + " bytes" : bomb.holds;
    const std::string pattern =
        bomb.name + " claims " + bomb.claimed + " pixels of * bits but " + holds + "\n";
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{bomb.name, "90", "1"}, {bomb.name, "30", "2"}}) {
      SCOPED_TRACE(bomb.name + " " + job[2]);
      fs::remove(work_ / "rotated.tif");
      RunOptions options;
      options.time_limit = 60;
      const auto start = std::chrono::steady_clock::now();
      const Outcome run = run_turnpix(job, work_.path(), options);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(run.exit_status, 1) << run.out;
      const std::string line = last_line_of(run.out) + "\n";
      EXPECT_EQ(fnmatch(pattern.c_str(), line.c_str(), 0), 0) << run.out;
      EXPECT_TRUE(reports_a_failure(run.out)) << run.out;
      EXPECT_LT(seconds, 2.0);
      EXPECT_LT(run.peak_kib, 200L * 1024) << "peak of the run";
      EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
    }
  }
}

// A progressive JPEG of 1024 x 1024 grey, every block flat: a DC scan of a
// bit a block, then AC scans of spectral bands {first, last, Ah, Al}, each
// one end-of-band run over all 16384 blocks in three bytes. Each scan is a
// pass over every block that libjpeg makes whatever its bytes.
std::string progressive_jpeg(const std::vector<std::array<int, 4>>& bands) {
  const auto segment = [](int marker, const std::string& data) {
    return "\xFF" + std::string(1, static_cast<char>(marker)) +
           big_endian(static_cast<std::uint32_t>(data.size() + 2), 2) + data;
  };
  // One code of one bit in each table: a DC difference of 0, and EOB14.
  const std::string one_code = std::string(1, '\x01') + std::string(15, '\0');
  std::string jpeg = "\xFF\xD8" + segment(0xDB, '\0' + std::string(64, '\x01')) +
                     segment(0xC2, '\x08' + big_endian(1024, 2) + big_endian(1024, 2) +
                                       std::string("\x01\x01\x11\x00", 4)) +
                     segment(0xC4, '\0' + one_code + '\0' + "\x10" + one_code + "\xE0");
  jpeg += segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6)) + std::string(2048, '\0');
  for (const auto& [first, last, high, low] : bands) {
    jpeg += segment(0xDA, std::string("\x01\x01\x00", 3) + static_cast<char>(first) +
                              static_cast<char>(last) + static_cast<char>(high << 4 | low));
    // The code and a run of 32767 (its 0xFF stuffed with a zero), a bit of padding.
    jpeg += std::string("\x7F\xFF\x00", 3);
  }
  return jpeg + "\xFF\xD9";
}

std::string png_style_chunk(const std::string& type, const std::string& data) {
  return big_endian(static_cast<std::uint32_t>(data.size()), 4) + type + data +
         big_endian(crc32_of(type + data), 4);
}

// Each scan of a progressive JPEG is a pass over the whole image, however few
// its bytes: a stream of more scans than any encoder writes is refused before
// the library's header-only read, which takes them all in. A legal
// progression of 100 still rotates. A JNG's JPEG is counted across its JDAT
// chunks, which FreeImage joins into one stream.
TEST_F(HostileInput, AJpegOfMoreScansThanAPhotographHasIsRefusedBeforeDecoding) {
  std::vector<std::array<int, 4>> legal;  // 36 bands in two steps, 27 in one: 99 and the DC
  for (int band = 1; band <= 36; ++band) legal.push_back({band, band, 0, 1});
  for (int band = 1; band <= 36; ++band) legal.push_back({band, band, 1, 0});
  for (int band = 37; band <= 63; ++band) legal.push_back({band, band, 0, 0});
  const std::string bomb = progressive_jpeg(std::vector<std::array<int, 4>>(25999, {1, 63, 0, 0}));
  std::string jng =
      "\x8BJNG\r\n\x1A\n" + png_style_chunk("JHDR", big_endian(1024, 4) + big_endian(1024, 4) +
                                                        std::string("\x08\x08\x08\x08\0\0\0\0", 8));
  for (std::size_t at = 0; at < bomb.size(); at += 100000) {
    jng += png_style_chunk("JDAT", bomb.substr(at, 100000));
  }
  jng += png_style_chunk("IEND", "");
  const struct {
    std::string name;
    std::string bytes;
    std::string line;  // the refusal, or empty for a rotation
  } cases[] = {
      {"scans.jpg", bomb, "scans.jpg has 26000 scans; more than 100 is no photograph"},
      {"hundred.jpg", progressive_jpeg(legal), ""},
      {"scans.jng", jng, "scans.jng has 26000 scans; more than 100 is no photograph"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work_ / c.name, c.bytes);
    fs::remove(work_ / "rotated.tif");
    RunOptions options;
    options.time_limit = 60;
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = run_turnpix({c.name, "90", "1"}, work_.path(), options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
    if (c.line.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.out;
      EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
      EXPECT_TRUE(fs::exists(work_ / "rotated.tif"));
    } else {
      EXPECT_EQ(run.exit_status, 1) << run.out;
      EXPECT_EQ(run.out, c.line + "\n");
      EXPECT_TRUE(reports_a_failure(run.out));
      EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
    }
  }
}

// An EXIF APP1 segment whose second directory points at `thumbnail`.
std::string exif_segment_with_thumbnail(const std::string& thumbnail) {
  const std::string make = std::string("Maker\0", 6);
  const std::uint32_t second = 8 + 2 + 12 + 4 + static_cast<std::uint32_t>(make.size());
  const std::uint32_t at = second + 2 + 2 * 12 + 4;
  const std::string tiff = std::string("II*\0", 4) + little_endian(8, 4) + little_endian(1, 2) +
                           little_endian(271, 2) + little_endian(2, 2) + little_endian(6, 4) +
                           little_endian(8 + 2 + 12 + 4, 4) + little_endian(second, 4) + make +
                           little_endian(2, 2) + little_endian(513, 2) + little_endian(4, 2) +
                           little_endian(1, 4) + little_endian(at, 4) + little_endian(514, 2) +
                           little_endian(4, 2) + little_endian(1, 4) +
                           little_endian(static_cast<std::uint32_t>(thumbnail.size()), 4) +
                           little_endian(0, 4) + thumbnail;
  return "\xFF\xE1" + big_endian(static_cast<std::uint32_t>(tiff.size() + 8), 2) +
         std::string("Exif\0\0", 6) + tiff;
}

// Thumbnails FreeImage decodes, in its header-only read and again in the full
// one, and the result never holds: a JPEG of a few hundred bytes that claims
// 65500 x 65500 in a JPEG's EXIF block, in its JFXX segment, in a PSD's
// thumbnail resource, which took 8 GB, are kept from the library and the
// picture rotates without a word. A file of more than there is room to keep
// from it is refused; a whole number of turns, the library's copy, carries
// no thumbnail either.
TEST_F(HostileInput, ThumbnailsTheResultNeverHoldsAreNotDecoded) {
  const std::string jpeg = valid(FIF_JPEG, 24, "in.jpg");
  const std::string thumbnail = with_sides(jpeg, FIF_JPEG, 65500);
  const std::string& small = jpeg;  // a thumbnail that decodes, of 24 x 16
  std::string many;
  for (int i = 0; i < 65; ++i) many += exif_segment_with_thumbnail(small);
  const std::string resource = "8BIM" + big_endian(1036, 2) + std::string(2, '\0') +
                               big_endian(static_cast<std::uint32_t>(28 + thumbnail.size()), 4) +
                               big_endian(1, 4) + std::string(24, '\0') + thumbnail;
  const std::string jfxx = std::string("JFXX\0\x10", 6) + thumbnail;
  // JFXX follows the JFIF segment (20 bytes from the start) of version 1.02.
  ASSERT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
  std::string jfif_102 = jpeg;
  jfif_102[12] = '\x02';
  const struct {
    std::string name;
    std::string bytes;
    std::string angle;
    std::string line;  // the refusal, or empty for a rotation
  } cases[] = {
      {"exif.jpg", jpeg.substr(0, 2) + exif_segment_with_thumbnail(thumbnail) + jpeg.substr(2),
       "90", ""},
      {"jfxx.jpg",
       jfif_102.substr(0, 20) + "\xFF\xE0" +
           big_endian(static_cast<std::uint32_t>(jfxx.size() + 2), 2) + jfxx + jfif_102.substr(20),
       "90", ""},
      {"thumbnail.psd", photoshop(resource), "90", ""},
      {"turns.jpg", jpeg.substr(0, 2) + exif_segment_with_thumbnail(small) + jpeg.substr(2), "360",
       ""},
      {"many.jpg", jpeg.substr(0, 2) + many + jpeg.substr(2), "90",
       "Could not load many.jpg: it holds more thumbnails than can be kept from FreeImage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work_ / c.name, c.bytes);
    fs::remove(work_ / "rotated.tif");
    RunOptions options;
    options.time_limit = 60;
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = run_turnpix({c.name, c.angle, "1"}, work_.path(), options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
    EXPECT_LT(run.peak_kib, 300L * 1024) << "peak of the run";
    if (!c.line.empty()) {
      EXPECT_EQ(run.exit_status, 1) << run.out;
      EXPECT_EQ(run.out, c.line + "\n");
      EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
      continue;
    }
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = " + c.angle + "\n");
    Image rotated(FreeImage_Load(FIF_TIFF, (work_ / "rotated.tif").c_str(), 0));
    EXPECT_NE(rotated, nullptr);
    if (rotated != nullptr) {
      EXPECT_EQ(FreeImage_GetThumbnail(rotated.get()), nullptr);
    }
  }
}

// A thumbnail inside an image inside the file (the JPEG of a JNG), which
// FreeImage decodes and no patch keeps from it: the budget of the 24 x 16
// picture stops the 65500-square allocation at once, where it took 26 s and
// 8 GB, and the supervisor says so.
TEST_F(HostileInput, AHiddenImagePastTheClaimsBudgetIsStoppedAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime brings its own allocator, which nothing counts";
#endif
  const std::string jpeg = valid(FIF_JPEG, 24, "in.jpg");
  const std::string thumbnail = with_sides(jpeg, FIF_JPEG, 65500);
  const std::string inside =
      jpeg.substr(0, 2) + exif_segment_with_thumbnail(thumbnail) + jpeg.substr(2);
  const std::string jng = "\x8BJNG\r\n\x1A\n" +
                          png_style_chunk("JHDR", big_endian(24, 4) + big_endian(16, 4) +
                                                      std::string("\x0A\x08\x08\0\0\0\0\0", 8)) +
                          png_style_chunk("JDAT", inside) + png_style_chunk("IEND", "");
  write_file(work_ / "thumbnail.jng", jng);
  write_file(work_ / "rotated.tif", "an earlier result");
  RunOptions options;
  options.time_limit = 60;
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = run_turnpix({"thumbnail.jng", "30", "2"}, work_.path(), options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0);
  EXPECT_LT(run.peak_kib, 300L * 1024) << "peak of the run";
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(last_line_of(run.out),
            "turnpix: loading thumbnail.jng needed more memory than the 33 MiB its claim of 24 x "
            "16 pixels of 24 bits allows; stopped");
  EXPECT_TRUE(reports_a_failure(run.out));
  EXPECT_EQ(read_file(work_ / "rotated.tif"), "an earlier result");
}

// Readers that read the end of the file again and again, for ever: a WBMP
// whose extension header runs to the end, a PICT of nothing but NULs, a
// QuickTime PICT with no JPEG in it, an IFF whose run-length BODY is all
// no-ops. Each is stopped at the end of its file, and says so; a PICT of
// QuickTime's opcode at every other byte, which each search for the JPEG
// inside read to the end again, within its budget.
TEST_F(HostileInput, AReaderCaughtAtTheEndOfTheFileIsStoppedThere) {
  // The version opcode and the extended version 2 header, then QuickTime's.
  const std::string pict_header =
      std::string(512, '\0') + big_endian(0, 2) + big_endian(0, 4) + big_endian(0x000A000A, 4) +
      std::string("\x00\x11\x02\xFF\x0C\x00", 6) + big_endian(0xFFFE0000U, 4) +
      big_endian(72U << 16U, 4) + big_endian(72U << 16U, 4) + std::string(12, '\0');
  const Variant loops[] = {
      {"extension.wbmp", std::string("\0\x80", 2)},
      {"nothing.pict", std::string(600, '\0')},
      {"quicktime.pict",
       pict_header + std::string("\x82\x00", 2) + big_endian(100, 4) + std::string(100, '\x11')},
      {"opcodes.pict", pict_header +
                           [] {
                             std::string opcodes;
                             for (int i = 0; i < 128 * 1024; ++i)
                               opcodes += std::string("\x82\x00", 2);
                             return opcodes;
                           }()},
      {"no-ops.iff", iff_pbm(std::string(64, '\x80'), 1)},
  };
  for (const Variant& loop : loops) {
    write_file(work_ / loop.name, loop.bytes);
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{loop.name, "90", "1"}, {loop.name, "30", "2"}}) {
      SCOPED_TRACE(loop.name + " " + job[2]);
      RunOptions options;
      options.time_limit = 20;
      const auto start = std::chrono::steady_clock::now();
      const Outcome run = run_turnpix(job, work_.path(), options);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(run.exit_status, 1) << run.out;
      EXPECT_EQ(last_line_of(run.out),
                "Could not load " + loop.name + ": the file ends before its image data does");
      EXPECT_LT(seconds, 2.0);
      EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
    }
  }
}

// A file cut short is refused, and says so, where FreeImage would pass it off
// as whole with the rest of the picture black (or grey, for JPEG) or fail on
// it without a reason, and the whole file still rotates. A TGA's last bytes
// are its footer, where it has one, and an XBM's its closing brace, not their
// pixels. Run-length TGA and PCX are read through a buffer whose reads show
// no cut: their packets are walked to find where the data ends.
TEST_F(HostileInput, AFileCutShortIsRefusedWhereTheLibraryWouldPassItOffAsWhole) {
  enum class LastByte { pixels, not_pixels };
  struct Kind {
    std::string name;
    FREE_IMAGE_FORMAT format;  // saved by FreeImage, or FIF_UNKNOWN for `bytes`
    unsigned bpp;
    int flags;
    LastByte last;
    std::string bytes;
  };
  constexpr LastByte pixels = LastByte::pixels;
  std::string xbm = "#define x_width 16\n#define x_height 8\nstatic char x_bits[] = {\n";
  for (int i = 0; i < 16; ++i) xbm += "0x" + std::to_string(10 + i) + ", ";
  xbm += "};\n";
  // 64 x 32 of 24 bits in three planes a row, run-length coded as literals
  // only: more than the reader's buffer holds.
  std::string pcx = std::string("\x0A\x05\x01\x08", 4) + little_endian(0, 4) +
                    little_endian(63, 2) + little_endian(31, 2) + std::string(52, '\0') + '\0' +
                    '\x03' + little_endian(64, 2) + little_endian(1, 2) + std::string(58, '\0');
  std::string pcx_body = pixel_bytes(std::size_t{64} * 32 * 3);
  for (char& c : pcx_body) c = static_cast<char>(static_cast<unsigned char>(c) % 0xC0);
  pcx += pcx_body;
  const Kind kinds[] = {
      {"in.bmp", FIF_BMP, 24, 0, pixels, ""},
      {"in.ppm", FIF_PPMRAW, 24, 0, pixels, ""},
      {"in.pgm", FIF_PGMRAW, 8, 0, pixels, ""},
      {"ascii.ppm", FIF_PPM, 24, 0, pixels, ""},
      {"in.tga", FIF_TARGA, 24, 0, LastByte::not_pixels, ""},
      {"rle.tga", FIF_TARGA, 24, TARGA_SAVE_RLE, LastByte::not_pixels, ""},
      {"in.jpg", FIF_JPEG, 24, 0, pixels, ""},
      {"progressive.jpg", FIF_JPEG, 24, JPEG_PROGRESSIVE, pixels, ""},
      {"in.wbmp", FIF_WBMP, 1, 0, pixels, ""},
      // Float RGB (bpp 96).
      {"in.hdr", FIF_HDR, 96, 0, pixels, ""},
      {"in.exr", FIF_EXR, 96, 0, pixels, ""},
      // FreeImage fails on these itself, for a reason it does not give.
      {"in.pfm", FIF_PFM, 96, 0, pixels, ""},
      {"in.png", FIF_PNG, 24, 0, pixels, ""},
      {"in.tif", FIF_TIFF, 24, 0, pixels, ""},
      {"deflate.tif", FIF_TIFF, 24, TIFF_DEFLATE, pixels, ""},
      {"in.xpm", FIF_XPM, 24, 0, LastByte::not_pixels, ""},
      // Its last byte is the trailer, which its one frame does without.
      {"in.gif", FIF_GIF, 8, 0, LastByte::not_pixels, ""},
      // Formats FreeImage reads but cannot write.
      {"in.psd", FIF_UNKNOWN, 0, 0, pixels, photoshop()},
      {"in.ras", FIF_UNKNOWN, 0, 0, pixels, sun_raster()},
      {"in.dds", FIF_UNKNOWN, 0, 0, pixels, dds_of_rgb()},
      {"in.sgi", FIF_UNKNOWN, 0, 0, pixels, sgi_of_rgb()},
      {"in.cut", FIF_UNKNOWN, 0, 0, LastByte::not_pixels, halo_cut()},
      {"in.iff", FIF_UNKNOWN, 0, 0, pixels, iff_pbm(pixel_bytes(std::size_t{16} * 8), 0)},
      {"in.koa", FIF_UNKNOWN, 0, 0, pixels, koala()},
      {"in.xbm", FIF_UNKNOWN, 0, 0, LastByte::not_pixels, xbm},
      {"in.pcx", FIF_UNKNOWN, 0, 0, pixels, pcx},
      // Its palette, which FreeImage takes from the last 769 bytes.
      {"palette.pcx", FIF_UNKNOWN, 0, 0, pixels, pcx_with_palette()},
      {"no-footer-rle.tga", FIF_UNKNOWN, 0, 0, pixels, targa_rle_without_footer()},
  };
  for (const Kind& kind : kinds) {
    std::string whole = kind.bytes;
    if (kind.format != FIF_UNKNOWN) {
      Image image =
          kind.bpp == 96
              ? Image(FreeImage_ConvertToType(make_pattern_image(160, 120).get(), FIT_RGBF))
              : make_image_of_depth(160, 120, kind.bpp);
      ASSERT_TRUE(
          FreeImage_Save(kind.format, image.get(), (fixtures_ / kind.name).c_str(), kind.flags));
      whole = read_file(fixtures_ / kind.name);
    }
    std::vector<std::array<std::string, 2>> cuts = {
        {"whole-" + kind.name, whole},
        {"half-" + kind.name, whole.substr(0, whole.size() / 2)},
        {"less-" + kind.name, whole.substr(0, whole.size() - 1)}};
    for (const auto& [name, bytes] : cuts) {
      SCOPED_TRACE(name);
      write_file(work_ / name, bytes);
      const Outcome run = run_turnpix({name, "90", "1"}, work_.path());
      const bool cut = name.rfind("whole-", 0) != 0 &&
                       (kind.last == LastByte::pixels || name.rfind("half-", 0) == 0);
      if (cut) {
        // Refused before decoding where the layout fixes the size, else after.
        const std::string ends =
            "Could not load " + name + ": the file ends before its image data does";
        const std::string holds = name + " claims * pixels of * bits but *";
        const std::string line = last_line_of(run.out);
        EXPECT_TRUE(line == ends || fnmatch(holds.c_str(), line.c_str(), 0) == 0) << run.out;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
      } else {
        EXPECT_EQ(run.exit_status, 0) << run.out;
      }
      fs::remove(work_ / "rotated.tif");
      fs::remove(work_ / name);
    }
  }
}

// Where the library's read of a cut or damaged file says so, in libjpeg's
// or libtiff's words, and still hands over a picture: a JPEG cut short with
// its end marker put back, one whose first warning is of stray bytes before
// a marker (libjpeg passes FreeImage only its first), a deflate TIFF whose
// strip is cut or whose stream is broken.
TEST_F(HostileInput, TheLibrarysWordsForACutOrDamagedFileRefuseItsPicture) {
  const std::string jpeg = valid(FIF_JPEG, 24, "in.jpg");
  Image picture = make_pattern_image(160, 120);
  save_image(picture.get(), FIF_JPEG, fixtures_ / "big.jpg");
  save_image(picture.get(), FIF_TIFF, fixtures_ / "big.tif");
  ASSERT_TRUE(
      FreeImage_Save(FIF_TIFF, picture.get(), (fixtures_ / "zip.tif").c_str(), TIFF_DEFLATE));
  const std::string big = read_file(fixtures_ / "big.jpg");
  const std::string zip = read_file(fixtures_ / "zip.tif");
  // The deflate TIFF's strips start at 8; its directory follows them.
  std::string broken = zip;
  for (std::size_t at = 40; at < 80; ++at) broken[at] = '\x55';
  const std::size_t frame = big.find("\xFF\xC0");
  std::string stray = big.substr(0, frame) + "\x01\x02\x03" + big.substr(frame);
  stray = stray.substr(0, stray.size() * 2 / 3);
  const struct {
    std::string name;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"ended.jpg", big.substr(0, big.size() * 3 / 10) + "\xFF\xD9",
       "the file ends before its image data does"},
      {"stray.jpg", stray, "the file ends before its image data does"},
      {"broken.tif", broken, "its image data is damaged"},
  };
  for (const auto& c : cases) expect_not_loaded(c.name, c.bytes, c.why);
}

// Sound pixels beside metadata FreeImage would crash on or misread: a JPEG
// whose EXIF block is cut inside its header, so that the reader would follow
// a directory far past the segment, and a big-endian TIFF with an IPTC
// record, whose bytes FreeImage swaps four times over. The block is kept from
// the library, the picture rotates, and the line says what was left out. An
// EXIF tag in a TIFF's first directory, on which FreeImage's writer crashes,
// is left out of the result, as the EXIF sub-directory always is.
TEST_F(HostileInput, SoundPixelsBesideBrokenMetadataRotateWithoutIt) {
  const std::string jpeg = valid(FIF_JPEG, 24, "in.jpg");
  const std::string exif = std::string("Exif\0\0MM\0*\0\0\0", 13);
  write_file(work_ / "exif.jpg", jpeg.substr(0, 2) + "\xFF\xE1" +
                                     big_endian(static_cast<std::uint32_t>(exif.size() + 2), 2) +
                                     exif + jpeg.substr(2));
  TIFF* tiff = start_rgb_tiff(work_ / "iptc.tif", "wb");
  ASSERT_NE(tiff, nullptr);
  // Two datasets of an IIM record: the record version, and a caption.
  std::string record = std::string("\x1C\x02\x00\x00\x02\x00\x04", 7) + "\x1C\x02\x78" +
                       big_endian(58, 2) + std::string(58, 'c');
  TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(record.size()),
               record.data());
  finish_rgb_tiff(tiff);
  // An EXIF tag in the first directory, where FreeImage's writer crashes on it.
  tiff = start_rgb_tiff(work_ / "date.tif");
  ASSERT_NE(tiff, nullptr);
  static const TIFFFieldInfo date_taken[] = {{EXIFTAG_DATETIMEORIGINAL, 20, 20, TIFF_ASCII,
                                              FIELD_CUSTOM, 1, 0,
                                              const_cast<char*>("DateTimeOriginal")}};
  TIFFMergeFieldInfo(tiff, date_taken, 1);
  TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, "2020:01:02 03:04:05");
  finish_rgb_tiff(tiff);
  // Photoshop resources whose raw thumbnail claims rows far wider than its data.
  tiff = start_rgb_tiff(work_ / "photoshop.tif");
  ASSERT_NE(tiff, nullptr);
  const std::string thumbnail = big_endian(0, 4) + big_endian(1577058387, 4) + big_endian(112, 4) +
                                big_endian(37884, 4) + big_endian(0, 4) + big_endian(0, 4) +
                                big_endian(24, 2) + big_endian(1, 2) + std::string(36, '\x40');
  const std::string resources = "8BIM" + big_endian(1036, 2) + std::string(2, '\0') +
                                big_endian(static_cast<std::uint32_t>(thumbnail.size()), 4) +
                                thumbnail;
  TIFFSetField(tiff, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(resources.size()),
               resources.data());
  finish_rgb_tiff(tiff);
  // The same in a PSD's own resources, whose reader is the same.
  write_file(work_ / "thumbnail.psd", photoshop(resources));
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {"exif.jpg", "Leaving out the EXIF of exif.jpg: its directory runs past its end\n"},
      {"date.tif", ""},
      {"photoshop.tif",
       "Leaving out the Photoshop resources of photoshop.tif: their thumbnail does not fit them\n"},
      {"thumbnail.psd",
       "Leaving out the thumbnail of thumbnail.psd: it does not fit its resource\n"},
      {"iptc.tif",
       "Leaving out the IPTC of iptc.tif: FreeImage writes past its buffer reading it from a "
       "big-endian TIFF\n"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{c.name, "90", "1"}, {c.name, "30", "2"}}) {
      SCOPED_TRACE(c.name + " " + job[2]);
      fs::remove(work_ / "rotated.tif");
      const Outcome run = run_turnpix(job, work_.path());
      EXPECT_EQ(run.exit_status, 0) << run.out;
      const std::string using_line = job[2] == "1"
                                         ? "Using FreeImage_RotateClassic, angle = 90\n"
                                         : "Using FreeImage_RotateEx, angle = 30, mask = TRUE\n";
      // What libtiff says of a tag it has no definition of is noise.
      EXPECT_EQ(run.out, c.line + using_line);
      Image rotated(FreeImage_Load(FIF_TIFF, (work_ / "rotated.tif").c_str(), 0));
      EXPECT_NE(rotated, nullptr);
    }
  }
}

// A PCX header: its encoding, bits a pixel in each plane, planes, size and
// bytes a row of each plane.
std::string pcx_header(char encoding, char bits, char planes, unsigned width, unsigned height,
                       unsigned row) {
  return std::string("\x0A\x05", 2) + encoding + bits + little_endian(0, 4) +
         little_endian(width - 1, 2) + little_endian(height - 1, 2) + std::string(52, '\0') + '\0' +
         planes + little_endian(row, 2) + little_endian(1, 2) + std::string(58, '\0');
}

// Kinds FreeImage reads as something else outside TIFF, each with status 0
// and the wrong pixels: a 32-bit Sun raster of odd width, whose rows it pads
// as if they were a byte a pixel; an uncompressed PCX of one plane or of four
// of a bit, whose rows it skips again; a PCX run across a row's end, which it
// cuts off; a TGA colour map beside 24-bit pixels, which it takes for pixels;
// run-length TGA of fewer bytes a row than a pixel has, whose pixels it takes
// from beyond its buffer.
TEST_F(HostileInput, KindsFreeImageMisreadsAreRefusedWithTheirReason) {
  const std::string raster = big_endian(0x59A66A95U, 4) + big_endian(3, 4) + big_endian(2, 4) +
                             big_endian(32, 4) + big_endian(24, 4) + big_endian(1, 4) +
                             big_endian(0, 4) + big_endian(0, 4) + pixel_bytes(24);
  const std::string palette = '\x0C' + pixel_bytes(768);
  std::string thin_tga = std::string("\0\0\x0A", 3) + std::string(9, '\0') + little_endian(64, 2) +
                         little_endian(64, 2) + "\x18\x20";
  for (int packet = 0; packet < 64 * 64 / 128; ++packet) thin_tga += "\xFF\x10\x80\xF0";
  const std::string mapped_tga = std::string("\0\x01\x02\0\0\x02\0\x18", 8) + std::string(4, '\0') +
                                 little_endian(2, 2) + little_endian(2, 2) + "\x18\x20" +
                                 pixel_bytes(6) + pixel_bytes(12);
  const struct {
    std::string name;
    std::string bytes;
    std::string why;
  } kinds[] = {
      {"odd.ras", raster, "32-bit rows of odd width"},
      {"flat.pcx", pcx_header('\0', '\x08', '\x01', 8, 4, 8) + pixel_bytes(32) + palette,
       "uncompressed PCX"},
      {"planes.pcx", pcx_header('\0', '\x01', '\x04', 8, 2, 1) + pixel_bytes(8),
       "uncompressed PCX"},
      {"across.pcx", pcx_header('\x01', '\x08', '\x01', 4, 2, 4) + "\xC8\x05" + palette,
       "PCX runs that cross a row's end"},
      {"mapped.tga", mapped_tga, "a TGA colour map beside 24- or 32-bit pixels"},
      {"thin.tga", thin_tga, "run-length TGA of a pixel's bytes a row or fewer"},
  };
  for (const auto& kind : kinds)
    expect_not_loaded(kind.name, kind.bytes, "FreeImage misreads " + kind.why);
}

// A service that takes files from anyone sets the most pixels a claim may
// have: a claim above it, of the header or of an image inside the file the
// library would decode instead, is refused before a byte is decoded, however
// well the machine's memory would hold it; turnpix-many passes it on.
TEST_F(HostileInput, AClaimAboveTheMostPixelsASettingAllowsIsRefusedBeforeDecoding) {
  // 24 x 16, whole; and a JPEG 2000 codestream that claims 65535 x 65535,
  // which no floor can refuse.
  const std::string jpeg = valid(FIF_JPEG, 24, "in.jpg");
  std::string j2k = std::string("\xFF\x4F\xFF\x51\0\x29\0\0", 8);
  for (int side = 0; side < 2; ++side) j2k += std::string("\0\0\xFF\xFF", 4);
  j2k += std::string(8, '\0') + std::string("\0\0\xFF\xFF\0\0\xFF\xFF", 8) + std::string(8, '\0');
  j2k += std::string("\0\x03\x07\x01\x01\x07\x01\x01\x07\x01\x01", 11);
  const struct {
    std::string name;
    std::string bytes;
    std::string claim;
  } files[] = {
      {"small.jpg", jpeg, "24 x 16"},
      {"big.j2k", j2k, "65535 x 65535"},
      // A PICT's frame of 1 x 1 around the JPEG FreeImage decodes instead.
      {"inside.pict",
       std::string(512, '\0') + big_endian(0, 2) + big_endian(0, 4) + big_endian(0x00010001, 4) +
           std::string("\x00\x11\x02\xFF\x82\x00", 6) +
           big_endian(static_cast<std::uint32_t>(jpeg.size()), 4) + jpeg,
       "24 x 16"},
  };
  RunOptions options;
  options.environment = {"TURNPIX_MAX_PIXELS=100"};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    write_file(work_ / file.name, file.bytes);
    const Outcome run = run_turnpix({file.name, "90", "1"}, work_.path(), options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, file.name + " claims " + file.claim +
                           " pixels, more than the 100 TURNPIX_MAX_PIXELS allows\n");
    EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
  }
  // At the claim, the setting refuses nothing.
  options.environment = {"TURNPIX_MAX_PIXELS=384"};
  const Outcome within = run_turnpix({"small.jpg", "90", "1"}, work_.path(), options);
  EXPECT_EQ(within.exit_status, 0) << within.out;
  // turnpix-many passes it on to its runs.
  fs::create_directory(work_ / "out");
  options.environment = {"TURNPIX_MAX_PIXELS=100"};
  const Outcome many =
      run_program(TURNPIX_MANY, {"90", "1", "-o", "out", "small.jpg"}, work_.path(), options);
  EXPECT_EQ(many.exit_status, 1);
  EXPECT_NE(many.err.find("claims 24 x 16 pixels, more than the 100 TURNPIX_MAX_PIXELS allows"),
            std::string::npos)
      << many.err;
}

// A TGA header of a few bytes that claims 65535 x 65535 pixels: decoded, it
// would take the machine's memory before the decoder noticed the file ends.
TEST_F(HostileInput, AHeaderThatClaimsMoreMemoryThanThereIsIsRefusedBeforeDecoding) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build sets no address-space limit";
#endif
  // A file of 2 MB that holds its claim, which rotated needs more than the
  // 256 MiB the run may use.
  write_file(work_ / "big.tga", run_length_tga_of_8000_square());
  // JPEG 2000 may rightly code any size in a few bytes: its claim is weighed
  // against memory alone. 65535 x 65535 of 24 bits.
  std::string j2k = std::string("\xFF\x4F\xFF\x51\0\x29\0\0", 8);
  for (int side = 0; side < 2; ++side) j2k += std::string("\0\0\xFF\xFF", 4);
  j2k += std::string(8, '\0') + std::string("\0\0\xFF\xFF\0\0\xFF\xFF", 8) + std::string(8, '\0');
  j2k += std::string("\0\x03\x07\x01\x01\x07\x01\x01\x07\x01\x01", 11);
  write_file(work_ / "big.j2k", j2k);
  for (const std::vector<std::string>& job : {std::vector<std::string>{"big.tga", "90", "1"},
                                              {"big.tga", "30", "2"},
                                              {"big.j2k", "90", "1"},
                                              {"big.j2k", "30", "2"}}) {
    SCOPED_TRACE(job[0] + " " + job[2]);
    RunOptions options;
    options.time_limit = 60;
    options.memory_limit = 256ULL << 20;
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = run_turnpix(job, work_.path(), options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::string claim = job[0] == "big.tga" ? "8000 x 8000" : "65535 x 65535";
    EXPECT_EQ(run.out.rfind(
                  job[0] + " claims " + claim + " pixels of 24 bits: rotating it needs about ", 0),
              0U)
        << run.out;
    EXPECT_LT(seconds, 2.0);
    EXPECT_LT(run.peak_kib, 200U * 1024) << "peak of the run";
    EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
  }
}

// A memory control group made for a test beneath the test's own, with a
// limit, and a child group in it that a run joins: the limit binds the run
// from its parent, as Slurm's limit on a job binds the tasks in its steps.
class LimitedGroup {
 public:
  explicit LimitedGroup(std::uint64_t limit) {
    std::ifstream membership("/proc/self/cgroup");
    std::string v1;
    std::string v2;
    for (std::string line; std::getline(membership, line);) {
      if (line.rfind("0::", 0) == 0) v2 = line.substr(3);
      const std::size_t at = line.find(":memory:");
      if (at != std::string::npos) v1 = line.substr(at + 8);
    }
    const fs::path parent = "turnpix-test-" + std::to_string(getpid());
    if (!v1.empty() && fs::exists("/sys/fs/cgroup/memory" + v1)) {
      parent_ = fs::path("/sys/fs/cgroup/memory" + v1) / parent;
      if (!make(parent_) || !put(parent_ / "memory.limit_in_bytes", std::to_string(limit))) return;
    } else if (!v2.empty()) {
      parent_ = fs::path("/sys/fs/cgroup" + v2) / parent;
      if (!make(parent_) || !put(parent_ / "memory.max", std::to_string(limit)) ||
          !put(parent_ / "cgroup.subtree_control", "+memory")) {
        return;
      }
    } else {
      why_not_ = "no memory control group here";
      return;
    }
    child_ = parent_ / "run";
    if (!make(child_)) return;
    ready_ = true;
  }
  LimitedGroup(const LimitedGroup&) = delete;
  LimitedGroup& operator=(const LimitedGroup&) = delete;
  ~LimitedGroup() {
    std::error_code ignored;
    if (!child_.empty()) fs::remove(child_, ignored);
    if (!parent_.empty()) fs::remove(parent_, ignored);
  }
  bool ready() const { return ready_; }
  const std::string& why_not() const { return why_not_; }
  fs::path procs() const { return child_ / "cgroup.procs"; }

 private:
  bool make(const fs::path& directory) {
    std::error_code error;
    if (fs::create_directory(directory, error)) return true;
    why_not_ = "cannot make " + directory.string() + ": " + error.message();
    return false;
  }
  bool put(const fs::path& file, const std::string& value) {
    std::ofstream out(file);
    out << value;
    out.close();
    if (out) return true;
    why_not_ = "cannot write " + value + " to " + file.string();
    return false;
  }
  fs::path parent_;
  fs::path child_;
  std::string why_not_;
  bool ready_ = false;
};

TEST_F(HostileInput, AMemoryLimitOnAParentGroupBindsTheRun) {
  LimitedGroup group(64ULL << 20);
  if (!group.ready()) GTEST_SKIP() << group.why_not();
  // 8000 x 8000 in 2 MB, which a rotation needs far more than 64 MiB for.
  write_file(work_ / "big.tga", run_length_tga_of_8000_square());
  RunOptions options;
  options.time_limit = 60;
  const Outcome run = run_program("/bin/sh",
                                  {"-c", "echo $$ > '" + group.procs().string() + "' && exec '" +
                                             TURNPIX_BINARY + "' big.tga 90 1"},
                                  work_.path(), options);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const std::string said = "big.tga claims 8000 x 8000 pixels of 24 bits: rotating it needs about ";
  EXPECT_EQ(run.out.rfind(said, 0), 0U) << run.out;
  const std::size_t and_at = run.out.find(", and ");
  ASSERT_NE(and_at, std::string::npos) << run.out;
  EXPECT_LE(std::stoul(run.out.substr(and_at + 6)), 64U) << run.out;
  EXPECT_NE(run.out.find(" MiB is available\n"), std::string::npos) << run.out;
}

// A pipe is read whole before any decoder sees it, and no further than the
// memory the run may use.
TEST_F(HostileInput, APipeLargerThanTheMemoryAvailableIsRefusedAsItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build sets no address-space limit";
#endif
  RunOptions options;
  options.time_limit = 60;
  options.memory_limit = 256ULL << 20;
  const std::string turnpix = std::string("'") + TURNPIX_BINARY + "'";
  const Outcome run = run_program(
      "/bin/sh", {"-c", "head -c 400000000 /dev/zero | exec " + turnpix + " /dev/stdin 90 1"},
      work_.path(), options);
  const std::string first = "/dev/stdin is larger than the ";
  const std::string last = " available\n";
  EXPECT_EQ(run.out.substr(0, first.size()), first) << run.out;
  ASSERT_GE(run.out.size(), last.size());
  EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_TRUE(reports_a_failure(run.out)) << run.out;
  EXPECT_TRUE(names_in(work_.path()).empty());

  // One that fits the memory available, but not the room to grow its buffer
  // into, is not called larger than it is.
  const Outcome smaller = run_program(
      "/bin/sh", {"-c", "head -c 150000000 /dev/zero | exec " + turnpix + " /dev/stdin 90 1"},
      work_.path(), options);
  EXPECT_EQ(smaller.out, "Could not load /dev/stdin: Cannot allocate memory\n");
  EXPECT_EQ(smaller.exit_status, 1) << smaller.out;
}

TEST_F(HostileInput, ADirectoryIsNoImage) {
  fs::create_directory(work_ / "photos.png");
  fs::create_directory(work_ / "photos");
  for (const std::string input : {"photos.png", "photos", "."}) {
    expect_contract_kept(work_.path(), input, {input, "90", "1"});
  }
}

}  // namespace
