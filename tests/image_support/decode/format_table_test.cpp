// The format table: a row for every format FreeImage reads, every empty cell
// a choice with its reason; the claims its readers take from real and
// broken headers; the floors they weigh, which a whole file always meets.
#include "format_table.h"

#include <gtest/gtest.h>

#include "formats/exif_structure.h"

#include <string>
#include <vector>

namespace {

std::string big(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = size - 1; i >= 0; --i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string little(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// A 37 x 21 picture of `bpp` bits (96: float RGB) saved by FreeImage itself.
std::string saved(FREE_IMAGE_FORMAT format, unsigned bpp, int flags = 0) {
  FIBITMAP* image = bpp == 96 ? FreeImage_AllocateT(FIT_RGBF, 37, 21)
                              : FreeImage_Allocate(37, 21, static_cast<int>(bpp));
  FIMEMORY* memory = FreeImage_OpenMemory();
  FreeImage_SaveToMemory(format, image, memory, flags);
  BYTE* data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &data, &size);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(image);
  return bytes;
}

const FormatRow& row_of(FREE_IMAGE_FORMAT format) {
  const FormatRow* row = format_row(format);
  if (row != nullptr) return *row;
  ADD_FAILURE() << "no row for " << FreeImage_GetFormatFromFIF(format);
  return *format_rows().front();
}

bool said(const char* reason) { return reason != nullptr && reason[0] != '\0'; }

// A cell's hook, or a reason that says something.
template <typename Cell>
bool hook_or_reason(const Cell& cell) {
  return static_cast<bool>(cell) || said(cell.why_none());
}

TEST(FormatTable, EveryFormatFreeImageReadsHasARowAndEveryCellAHookOrItsReason) {
  const auto rows = format_rows();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(rows[i - 1]->format, rows[i]->format) << "rows out of FreeImage's order at " << i;
  }
  std::size_t readable = 0;
  for (int index = 0; index < FreeImage_GetFIFCount(); ++index) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(index);
    if (FreeImage_FIFSupportsReading(format) == FALSE) continue;
    ++readable;
    const char* name = FreeImage_GetFormatFromFIF(format);
    SCOPED_TRACE(name);
    const FormatRow* row = format_row(format);
    ASSERT_NE(row, nullptr) << "FreeImage reads " << name << ", and the table has no row for it";
    EXPECT_STREQ(row->name, name);
    // The library's header-only read where it has one, a reader of ours where not.
    const ClaimFrom from = row->claim.from;
    EXPECT_EQ(from == ClaimFrom::library || from == ClaimFrom::library_unless_it_decodes,
              FreeImage_FIFSupportsNoPixels(format) != FALSE);
    if (from != ClaimFrom::library) {
      EXPECT_NE(row->claim.reader, nullptr);
    }
    EXPECT_TRUE(hook_or_reason(row->floor));
    EXPECT_TRUE(hook_or_reason(row->embedded));
    ASSERT_NE(row->words.ended(), nullptr);
    ASSERT_NE(row->words.damage(), nullptr);
    EXPECT_TRUE(row->words.ended()[0].words != nullptr || row->words.damage()[0].words != nullptr ||
                said(row->words.why_none()));
    EXPECT_TRUE(hook_or_reason(row->conceal));
    EXPECT_TRUE(hook_or_reason(row->misread));
    EXPECT_TRUE(hook_or_reason(row->mend));
    EXPECT_TRUE(hook_or_reason(row->decoding));
  }
  EXPECT_EQ(readable, rows.size()) << "a row for a format FreeImage cannot read";
}

std::string j2k(std::uint32_t width, std::uint32_t height) {
  return "\xFF\x4F\xFF\x51" + big(41, 2) + big(0, 2) + big(width + 3, 4) + big(height + 1, 4) +
         big(3, 4) + big(1, 4) + big(width, 4) + big(height, 4) + big(0, 4) + big(0, 4) +
         big(3, 2) + std::string("\x07\x01\x01\x07\x01\x01\x07\x01\x01", 9);
}

// With `boxes` free boxes before the header box.
std::string jp2(std::uint32_t width, std::uint32_t height, int boxes = 0) {
  const std::string ihdr = big(22, 4) + "ihdr" + big(height, 4) + big(width, 4) + big(3, 2) +
                           std::string("\x07\x07\0\0", 4);
  std::string file = big(12, 4) + "jP  \r\n\x87\n" + big(20, 4) + "ftypjp2 " + big(0, 4) + "jp2 ";
  for (int i = 0; i < boxes; ++i) file += big(9, 4) + "free" + "x";
  return file + big(8 + static_cast<std::uint32_t>(ihdr.size()), 4) + "jp2h" + ihdr;
}

// With `chunks` annotation chunks before the BMHD, and a BODY of `body` bytes.
std::string iff(unsigned width, unsigned height, unsigned char planes, unsigned char packing,
                int chunks = 0, std::uint32_t body = 0) {
  std::string bmhd = big(width, 2) + big(height, 2) + std::string(4, '\0');
  bmhd += static_cast<char>(planes);
  bmhd += '\0';
  bmhd += static_cast<char>(packing);
  bmhd += std::string(9, '\0');
  std::string form = "ILBM";
  for (int i = 0; i < chunks; ++i) form += "ANNO" + big(3, 4) + "abc" + '\0';
  form += "BMHD" + big(20, 4) + bmhd + "BODY" + big(body, 4) + std::string(body, '\0');
  return "FORM" + big(static_cast<std::uint32_t>(form.size()), 4) + form;
}

std::string png_chunk(const std::string& type, const std::string& data) {
  return big(static_cast<std::uint32_t>(data.size()), 4) + type + data + big(0, 4);
}

std::string ihdr(std::uint32_t width, std::uint32_t height) {
  return png_chunk("IHDR", big(width, 4) + big(height, 4) + std::string("\x08\x02\0\0\0", 5));
}

std::string dds(std::uint32_t width, std::uint32_t height, std::uint32_t flags,
                const std::string& fourcc, std::uint32_t bits) {
  std::string header = "DDS " + little(124, 4) + little(0x100F, 4) + little(height, 4) +
                       little(width, 4) + std::string(56, '\0');
  header += little(32, 4) + little(flags, 4) + fourcc + little(bits, 4);
  return header + std::string(128 - header.size(), '\0');
}

TEST(FormatTable, ClaimsAreReadFromRealHeadersWhereverTheyStandAndRefusedFromBrokenOnes) {
  struct Case {
    std::string name;
    FREE_IMAGE_FORMAT format;
    std::string bytes;
    bool readable;
    Claim claim;
  };
  const std::string gif = saved(FIF_GIF, 8);
  const std::string wbmp = saved(FIF_WBMP, 1);
  const std::string mng_signature = "\x8AMNG\r\n\x1A\n";
  const Case cases[] = {
      {"GIF", FIF_GIF, gif, true, {37, 21, 8}},
      {"GIF cut in its screen", FIF_GIF, gif.substr(0, 10), false, {}},
      {"WBMP", FIF_WBMP, wbmp, true, {37, 21, 1}},
      {"WBMP with extension headers",
       FIF_WBMP,
       std::string("\0\x80\x81\x02", 4) + wbmp.substr(2),
       true,
       {37, 21, 1}},
      {"WBMP with an endless integer",
       FIF_WBMP,
       std::string("\0\0\xFF\xFF\xFF\xFF\xFF\xFF", 8),
       false,
       {}},
      {"WBMP whose extension headers run to the end",
       FIF_WBMP,
       std::string("\0\x80\x80", 3),
       false,
       {}},
      {"SGI",
       FIF_SGI,
       big(474, 2) + std::string("\0\x01", 2) + big(3, 2) + big(37, 2) + big(21, 2) + big(3, 2),
       true,
       {37, 21, 24}},
      {"J2K", FIF_J2K, j2k(37, 21), true, {37, 21, 24}},
      {"J2K whose offset passes its grid",
       FIF_J2K,
       "\xFF\x4F\xFF\x51" + big(41, 2) + big(0, 2) + big(5, 4) + big(5, 4) + big(9, 4) + big(0, 4) +
           std::string(18, '\0') + std::string(3, '\x07'),
       false,
       {}},
      {"JP2", FIF_JP2, jp2(37, 21), true, {37, 21, 24}},
      {"JP2 with 100 boxes before its header", FIF_JP2, jp2(37, 21, 100), true, {37, 21, 24}},
      {"JP2 with no header box", FIF_JP2, big(12, 4) + "jP  \r\n\x87\n", false, {}},
      // OpenJPEG maps the one component to the palette's three channels.
      {"JP2 of 8-bit indices into 16-bit colours",
       FIF_JP2,
       big(12, 4) + "jP  \r\n\x87\n" + big(8 + 22 + 21, 4) + "jp2h" + big(22, 4) + "ihdr" +
           big(21, 4) + big(37, 4) + big(1, 2) + std::string("\x07\x07\0\0", 4) + big(21, 4) +
           "pclr" + big(1, 2) + std::string("\x03\x0F\x0F\x0F", 4) + std::string(6, '\0'),
       true,
       {37, 21, 48}},
      {"XBM",
       FIF_XBM,
       "#define s_width 37\n#define s_height 21\nstatic char s_bits[] = {",
       true,
       {37, 21, 1}},
      {"XBM after a long comment",
       FIF_XBM,
       "/*" + std::string(9000, '*') + "*/\n#define s_width 37\n#define s_height 21\n{",
       true,
       {37, 21, 1}},
      {"XBM without its height", FIF_XBM, "#define s_width 37\n", false, {}},
      // Past 32 bits a side stops at the most, rather than wrapping to 1.
      {"XBM of a width past 32 bits",
       FIF_XBM,
       "#define s_width 4294967297\n#define s_height 21\n{",
       true,
       {4294967295U, 21, 1}},
      {"DDS of DXT1", FIF_DDS, dds(37, 21, 4, "DXT1", 0), true, {37, 21, 32}},
      {"DDS of 24-bit RGB",
       FIF_DDS,
       dds(37, 21, 0x40, std::string(4, '\0'), 24),
       true,
       {37, 21, 24}},
      {"IFF", FIF_LBM, iff(37, 21, 8, 0), true, {37, 21, 8}},
      {"IFF with its BMHD after 100 chunks", FIF_LBM, iff(37, 21, 8, 0, 100), true, {37, 21, 8}},
      {"IFF with no BMHD", FIF_LBM, "FORM" + big(4, 4) + "ILBM", false, {}},
      {"PICT",
       FIF_PICT,
       std::string(512, '\0') + big(0, 2) + big(2, 2) + big(3, 2) + big(23, 2) + big(40, 2),
       true,
       {37, 21, 32}},
      {"PICT with a frame upside down",
       FIF_PICT,
       std::string(512, '\0') + big(0, 2) + big(23, 2) + big(3, 2) + big(2, 2) + big(40, 2),
       false,
       {}},
      // What FreeImage decodes is the stream inside, not the frame.
      {"MNG of 1 x 1 around a 37 x 21 PNG",
       FIF_MNG,
       mng_signature + png_chunk("MHDR", big(1, 4) + big(1, 4) + std::string(20, '\0')) +
           ihdr(37, 21),
       true,
       {37, 21, 24}},
      {"MNG with no stream",
       FIF_MNG,
       mng_signature + png_chunk("MHDR", big(1, 4) + big(1, 4) + std::string(20, '\0')) +
           png_chunk("MEND", ""),
       false,
       {}},
      {"KOALA", FIF_KOALA, std::string("\0\x60", 2), true, {320, 200, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatRow& row = row_of(c.format);
    ASSERT_NE(row.claim.reader, nullptr);
    ImageSource source = memory_source(c.bytes.data(), c.bytes.size());
    Claim claim;
    ASSERT_EQ(row.claim.reader(source, claim), c.readable);
    if (!c.readable) continue;
    EXPECT_EQ(claim.width, c.claim.width);
    EXPECT_EQ(claim.height, c.claim.height);
    EXPECT_EQ(claim.bpp, c.claim.bpp);
  }
}

Floor floor_of(FREE_IMAGE_FORMAT format, const std::string& bytes, const Claim& claim) {
  ImageSource source = memory_source(bytes.data(), bytes.size());
  const FormatRow& row = row_of(format);
  return row.floor ? row.floor(source, claim) : Floor{};
}

// The least size of a claim: the exact bytes of an uncompressed layout, and
// no more than the best a compression can do, over the image's own data.
TEST(FormatTable, TheFloorIsTheLayoutsOwnOverTheImagesOwnData) {
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): as a row reads
    std::string name;
    FREE_IMAGE_FORMAT format;
    std::string bytes;
    Claim claim;
    std::uint64_t least;
    std::uint64_t data;
  };
  const std::uint64_t whole = Floor::whole_file;
  // A GIF's LZW data, clear and end, padded in a comment before it.
  const std::string padded_gif =
      "GIF89a" + little(20000, 2) + little(20000, 2) + std::string(3, '\0') + "!\xFE" + "\xFF" +
      std::string(255, 'p') + '\0' + "," + std::string(4, '\0') + little(20000, 2) +
      little(20000, 2) + '\0' + "\x08\x02" + std::string("\0\x01\0", 3) + ";";
  const Case cases[] = {
      // 5 bytes a row of 37 pixels, 21 rows
      {"WBMP", FIF_WBMP, saved(FIF_WBMP, 1), {37, 21, 1}, 105, whole},
      // 8 planes of 21 rows of 6 bytes (37 pixels in 16-bit words), within the BODY
      {"IFF, uncompressed", FIF_LBM, iff(37, 21, 8, 0, 0, 7), {37, 21, 8}, 1008, 7},
      // FreeImage unpacks a row's 8 planes of 6 bytes as one: a run may cross them.
      {"IFF, run-length", FIF_LBM, iff(37, 21, 8, 1), {37, 21, 8}, 42, 0},
      {"GIF padded elsewhere", FIF_GIF, padded_gif, {20000, 20000, 8}, 36619, 2},
      // the header, then 10 x 6 blocks of 8 bytes, or 3 bytes a pixel
      {"DDS of DXT1", FIF_DDS, dds(37, 21, 4, "DXT1", 0), {37, 21, 32}, 608, whole},
      {"DDS of 24-bit RGB, 1 x 1",
       FIF_DDS,
       dds(1, 1, 0x40, std::string(4, '\0'), 24),
       {1, 1, 24},
       131,
       whole},
      {"XBM", FIF_XBM, "", {37, 21, 1}, 210, whole},
      {"KOALA behind its load address",
       FIF_KOALA,
       std::string("\0\x60", 2),
       {320, 200, 4},
       10003,
       whole},
      {"PCD", FIF_PCD, "", {768, 512, 24}, 786432, whole},
      // 20000 x 20000 of 24 bits, rows of 60000 bytes, three bytes for 256
      {"RAS, byte-encoded",
       FIF_RAS,
       big(0x59A66A95U, 4) + big(20000, 4) + big(20000, 4) + big(24, 4) + big(0, 4) + big(2, 4) +
           big(0, 4) + big(0, 4),
       {20000, 20000, 24},
       32 + 14062500,
       whole},
      // 158 runs of 127 pixels a row, two bytes each
      {"CUT", FIF_CUT, "", {20000, 20000, 8}, 8 + 20000 * 158 * 2, whole},
      {"PFM", FIF_PFM, "PF\n", {20000, 20000, 96}, 20000ULL * 20000 * 12, whole},
      {"XPM",
       FIF_XPM,
       "/* XPM */\nstatic char *x[] = {\n\"20000 20000 2 2\",\n",
       {20000, 20000, 8},
       20000ULL * 20000 * 2,
       whole},
      // the first icon's header at 22, its 2-colour palette, 8192 bytes a row
      {"ICO",
       FIF_ICO,
       little(0, 2) + little(1, 2) + little(1, 2) + std::string(8, '\0') + little(0, 4) +
           little(22, 4) + little(40, 4) + little(65535, 4) + little(65534, 4) + little(1, 2) +
           little(1, 2) + std::string(24, '\0'),
       {65535, 32767, 1},
       22 + 40 + 8 + 8192ULL * 32767,
       whole},
      {"J2K: no floor", FIF_J2K, j2k(20000, 20000), {20000, 20000, 24}, 0, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Floor floor = floor_of(c.format, c.bytes, c.claim);
    EXPECT_EQ(floor.least, c.least);
    EXPECT_EQ(floor.data, c.data);
  }
}

// Every file FreeImage writes, whole, meets its own floor over its own data
// (but PSD, whose writer leaks: the process tests make their own).
TEST(FormatTable, AWholeFileMeetsItsFloor) {
  struct Case {
    std::string name;
    FREE_IMAGE_FORMAT format;
    unsigned bpp;
    int flags;
  };
  const Case cases[] = {
      {"BMP", FIF_BMP, 24, 0},
      {"JPEG", FIF_JPEG, 24, 0},
      {"JPEG, progressive", FIF_JPEG, 24, JPEG_PROGRESSIVE},
      {"PBM", FIF_PBM, 1, 0},
      {"PBMRAW", FIF_PBMRAW, 1, 0},
      {"PGM", FIF_PGM, 8, 0},
      {"PGMRAW", FIF_PGMRAW, 8, 0},
      {"PPM", FIF_PPM, 24, 0},
      {"PPMRAW", FIF_PPMRAW, 24, 0},
      {"PNG", FIF_PNG, 24, 0},
      {"TGA", FIF_TARGA, 24, 0},
      {"TGA, run-length", FIF_TARGA, 24, TARGA_SAVE_RLE},
      {"TIFF", FIF_TIFF, 24, TIFF_NONE},
      {"TIFF, LZW", FIF_TIFF, 24, TIFF_LZW},
      {"TIFF, deflate", FIF_TIFF, 24, TIFF_DEFLATE},
      {"TIFF, PackBits", FIF_TIFF, 24, TIFF_PACKBITS},
      {"TIFF, JPEG", FIF_TIFF, 24, TIFF_JPEG},
      {"TIFF, fax", FIF_TIFF, 1, TIFF_CCITTFAX4},
      {"WBMP", FIF_WBMP, 1, 0},

      {"XPM", FIF_XPM, 24, 0},
      {"GIF", FIF_GIF, 8, 0},
      {"HDR", FIF_HDR, 96, 0},
      {"PFM", FIF_PFM, 96, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = saved(c.format, c.bpp, c.flags);
    ASSERT_FALSE(bytes.empty());
    const Floor floor = floor_of(c.format, bytes, {37, 21, c.bpp});
    EXPECT_LE(floor.least, floor.data == Floor::whole_file ? bytes.size() : floor.data);
    EXPECT_LE(floor.data == Floor::whole_file ? 0 : floor.data, bytes.size());
  }
}

// An EXIF block: a TIFF header, the main directory of `entries` entries (the
// first a pointer to a GPS directory at 26 when `gps`), the main one's next
// pointer, and what follows.
std::string exif(std::uint16_t entries, bool gps, const std::string& after) {
  std::string block = std::string("II*\0", 4) + little(8, 4) + little(entries, 2);
  for (std::uint16_t i = 0; i < entries; ++i) {
    block += i == 0 && gps ? little(34853, 2) + little(4, 2) + little(1, 4) + little(26, 4)
                           : little(270, 2) + little(2, 2) + little(100, 4) + little(9999, 4);
  }
  return block + little(0, 4) + after;
}

// A main directory and `count` more, each pointing at the next as its EXIF
// directory, the last at `last`, or at none where it is 0.
std::string exif_chain(unsigned count, std::uint32_t last) {
  std::string block = std::string("II*\0", 4) + little(8, 4);
  std::uint32_t next = 8 + 18;  // past the main directory and its next pointer
  for (unsigned k = 0; k <= count; ++k) {
    const std::uint32_t to = k == count ? last : next;
    block += little(1, 2) + little(to == 0 ? 270 : 34665, 2) + little(4, 2) + little(1, 4) +
             little(to, 4);
    if (k == 0) block += little(0, 4);
    next += 14;
  }
  return block;
}

// What FreeImage's EXIF reader follows without asking must lie in the
// block; what it asks about itself (a value's offset, a directory's next
// pointer but the main one's) need not.
TEST(FormatTable, AnExifBlockIsLeftOutOnlyWhereFreeImageWouldReadPastIt) {
  const struct {
    const char* name;
    std::string block;
    bool holds;
  } cases[] = {
      {"a value past the end, which FreeImage skips", exif(1, false, ""), true},
      {"a GPS directory whose next pointer is nonsense",
       exif(1, true, little(0, 2) + little(~0U, 4)), true},
      {"no TIFF header, which FreeImage does not read", "JUNKJUNKJUNK", true},
      {"the main directory's offset cut short", std::string("MM\0*\0\0\0", 7), false},
      {"more entries than the block holds", exif(3, false, "").substr(0, 30), false},
      {"a GPS directory past the end", exif(1, true, ""), false},
      {"a GPS directory whose entries run past the end", exif(1, true, little(5, 2)), false},
      {"a chain of 20 directories that ends in the block", exif_chain(20, 0), true},
      {"a chain of 20 directories whose last points past the end", exif_chain(20, 100000), false},
      {"a chain of 3 directories whose last points past the end", exif_chain(3, 100000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exif_block_holds_together(reinterpret_cast<const unsigned char*>(c.block.data()),
                                        c.block.size()),
              c.holds);
  }
}

}  // namespace
