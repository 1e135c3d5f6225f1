// Damaged and hostile inputs, derived from valid images in several formats.
// Whatever the library makes of them, a run must keep the tool's contract:
// status 0 only with a readable rotated.tif; otherwise status 1, a line that
// says what failed, and no rotated.tif.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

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

// The last line, without its line feed.
std::string last_line_of(const std::string& out) {
  if (out.empty() || out.back() != '\n') return out;
  const std::size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return out.substr(start == std::string::npos ? 0 : start + 1,
                    out.size() - (start == std::string::npos ? 0 : start + 1) - 1);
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
  const std::string zeros(64, '\0');
  const std::vector<Variant> bombs = {
      {"bomb.gif", gif_bomb.substr(0, image + 20)},
      {"bomb.ppm", "P6\n20000 20000\n255\n" + zeros},
      {"bomb.pgm", "P5\n20000 20000\n255\n" + zeros},
      {"bomb.bmp", "BM" + little_endian(0, 4) + little_endian(0, 4) + little_endian(54, 4) +
                       little_endian(40, 4) + little_endian(20000, 4) + little_endian(20000, 4) +
                       little_endian(1, 2) + little_endian(24, 2) + std::string(24, '\0') + zeros},
      {"bomb.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0", 12) + sides + "\x18" + '\0' + zeros},
      {"rle.tga", std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0", 12) + sides + "\x18" + '\0' + zeros},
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
      {"bomb.jpg", with_sides(valid(FIF_JPEG, 24, "in.jpg"), FIF_JPEG, 20000)},
      {"bomb.tif", with_sides(valid(FIF_TIFF, 24, "in.tif"), FIF_TIFF, 20000)},
  };
  std::string png = valid(FIF_PNG, 24, "in.png");  // IHDR: sides at 16 and 20, its CRC at 29
  put_big_endian(png, 16, 20000);
  put_big_endian(png, 20, 20000);
  put_big_endian(png, 29, crc32_of(png.substr(12, 17)));
  std::vector<Variant> all = bombs;
  all.push_back({"bomb.png", png});
  for (const Variant& bomb : all) {
    write_file(work_ / bomb.name, bomb.bytes);
    const std::string claimed = bomb.name == "bomb.gif" ? "65535 x 65535" : "20000 x 20000";
    const std::string pattern = bomb.name + " claims " + claimed + " pixels of * bits but holds " +
                                std::to_string(bomb.bytes.size()) + " bytes\n";
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{bomb.name, "90", "1"}, {bomb.name, "30", "2"}}) {
      SCOPED_TRACE(bomb.name + " " + job[2]);
      RunOptions options;
      options.time_limit = 60;
      const auto start = std::chrono::steady_clock::now();
      const Outcome run = run_turnpix(job, work_.path(), options);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(run.exit_status, 1) << run.out;
      const std::size_t last = run.out.rfind('\n', run.out.size() >= 2 ? run.out.size() - 2 : 0);
      const std::string line = run.out.substr(last == std::string::npos ? 0 : last + 1);
      EXPECT_EQ(fnmatch(pattern.c_str(), line.c_str(), 0), 0) << run.out;
      EXPECT_TRUE(reports_a_failure(run.out)) << run.out;
      EXPECT_LT(seconds, 2.0);
      EXPECT_LT(run.peak_kib, 200L * 1024) << "peak of the run";
      EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
    }
  }
}

// A file cut short is refused, and says so, where FreeImage would pass it off
// as whole with the rest of the picture black (or grey, for JPEG) or fail on
// it without a reason, and the whole file still rotates. A TGA's last bytes
// are its footer, not its pixels.
TEST_F(HostileInput, AFileCutShortIsRefusedWhereTheLibraryWouldPassItOffAsWhole) {
  struct Kind {
    std::string name;
    FREE_IMAGE_FORMAT format;
    unsigned bpp;
    int flags;
    bool last_byte_is_pixels;
  };
  const Kind kinds[] = {
      {"in.bmp", FIF_BMP, 24, 0, true},
      {"in.ppm", FIF_PPMRAW, 24, 0, true},
      {"in.pgm", FIF_PGMRAW, 8, 0, true},
      {"ascii.ppm", FIF_PPM, 24, 0, true},
      {"in.tga", FIF_TARGA, 24, 0, false},
      {"rle.tga", FIF_TARGA, 24, TARGA_SAVE_RLE, false},
      {"in.jpg", FIF_JPEG, 24, 0, true},
      {"in.wbmp", FIF_WBMP, 1, 0, true},
      // Float RGB (bpp 96).
      {"in.hdr", FIF_HDR, 96, 0, true},
      {"in.exr", FIF_EXR, 96, 0, true},
      // FreeImage fails on these itself, for a reason it does not give.
      {"in.pfm", FIF_PFM, 96, 0, true},
      {"in.png", FIF_PNG, 24, 0, true},
      {"in.gif", FIF_GIF, 8, 0, true},
      {"in.tif", FIF_TIFF, 24, 0, true},
  };
  for (const Kind& kind : kinds) {
    Image image = kind.bpp == 96
                      ? Image(FreeImage_ConvertToType(make_pattern_image(160, 120).get(), FIT_RGBF))
                      : make_image_of_depth(160, 120, kind.bpp);
    ASSERT_TRUE(
        FreeImage_Save(kind.format, image.get(), (fixtures_ / kind.name).c_str(), kind.flags));
    const std::string whole = read_file(fixtures_ / kind.name);
    const std::string cuts[][2] = {{"whole-" + kind.name, whole},
                                   {"half-" + kind.name, whole.substr(0, whole.size() / 2)},
                                   {"less-" + kind.name, whole.substr(0, whole.size() - 1)}};
    for (const auto& [name, bytes] : cuts) {
      SCOPED_TRACE(name);
      write_file(work_ / name, bytes);
      const Outcome run = run_turnpix({name, "90", "1"}, work_.path());
      const bool cut =
          name.rfind("whole-", 0) != 0 && (kind.last_byte_is_pixels || name.rfind("half-", 0) == 0);
      if (cut) {
        // Refused before decoding where the layout fixes the size, else after.
        const std::string ends =
            "Could not load " + name + ": the file ends before its image data does";
        const std::string holds = name + " claims 160 x 120 pixels of * bits but holds " +
                                  std::to_string(bytes.size()) + " bytes";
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
}

TEST_F(HostileInput, ADirectoryIsNoImage) {
  fs::create_directory(work_ / "photos.png");
  fs::create_directory(work_ / "photos");
  for (const std::string input : {"photos.png", "photos", "."}) {
    expect_contract_kept(work_.path(), input, {input, "90", "1"});
  }
}

}  // namespace
