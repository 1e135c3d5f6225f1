// The claims read from headers FreeImage reads no header of alone, on a real
// header of each and a hostile one, and the least size weighed against them.
#include "claim_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Highest byte first: big(474, 2) gives 01 DA. A size above 4 would shift a 32-bit value by its
// full width or more, which is undefined.
std::string big(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = size - 1; i >= 0; --i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// Lowest byte first: little(0x100F, 4) gives 0F 10 00 00.
std::string little(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// A file of `format` saved by FreeImage itself.
std::string saved(FREE_IMAGE_FORMAT format, unsigned bpp) {
  FIBITMAP* image = FreeImage_Allocate(37, 21, static_cast<int>(bpp));
  FIMEMORY* memory = FreeImage_OpenMemory();
  FreeImage_SaveToMemory(format, image, memory, 0);
  BYTE* data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &data, &size);
  // Copied before the stream closes, since the pointer FreeImage_AcquireMemory gives is into the
  // stream's own buffer.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(image);
  return bytes;
}

// A codestream's opening whose image does not start at the grid's origin: for 37 x 21 the grid is
// 40 x 22 and the offset 3, 1, so a reader that took the grid for the size would fail. Three
// components, each with a depth byte of 7 (8 bits), make 24 bits a pixel.
std::string j2k(std::uint32_t width, std::uint32_t height) {
  return "\xFF\x4F\xFF\x51" + big(41, 2) + big(0, 2) + big(width + 3, 4) + big(height + 1, 4) +
         big(3, 4) + big(1, 4) + big(width, 4) + big(height, 4) + big(0, 4) + big(0, 4) +
         big(3, 2) + std::string("\x07\x01\x01\x07\x01\x01\x07\x01\x01", 9);
}

// Each box's length counts its own 8 bytes of length and type: ihdr is 8 + 14 = 22, and the jp2h
// around it 30. Height comes before width here. The explicit length of 4 keeps the two zero bytes
// that would otherwise end the literal.
std::string jp2(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr = big(22, 4) + "ihdr" + big(height, 4) + big(width, 4) + big(3, 2) +
                           std::string("\x07\x07\0\0", 4);
  return big(12, 4) + "jP  \r\n\x87\n" + big(20, 4) + "ftypjp2 " + big(0, 4) + "jp2 " +
         big(8 + static_cast<std::uint32_t>(ihdr.size()), 4) + "jp2h" + ihdr;
}

// The BMHD body must come to the 20 bytes its length gives: 2 + 2 + 4 + 1 + 1 + 1 + 9. The FORM
// length leaves out its own 8 bytes, so it is 40.
std::string iff(unsigned width, unsigned height, unsigned char planes, unsigned char packing) {
  std::string bmhd = big(width, 2) + big(height, 2) + std::string(4, '\0');
  bmhd += static_cast<char>(planes);
  bmhd += '\0';
  bmhd += static_cast<char>(packing);
  bmhd += std::string(9, '\0');
  const std::string form = "ILBMBMHD" + big(20, 4) + bmhd + "BODY" + big(0, 4);
  return "FORM" + big(static_cast<std::uint32_t>(form.size()), 4) + form;
}

TEST(ClaimFit, ClaimsAreReadFromRealHeadersAndRefusedFromBrokenOnes) {
  struct Case {
    std::string name;
    FREE_IMAGE_FORMAT format;
    std::string bytes;
    bool readable;
    Claim claim;
  };
  const std::string gif = saved(FIF_GIF, 8);
  const std::string wbmp = saved(FIF_WBMP, 1);
  // The broken cases each fail at one point. Ten bytes of GIF hold the width and height but not
  // the flags byte after them, which gives the depth; the endless WBMP integer sets the
  // continuation bit in every byte. PICT stores top, left, bottom, right, so 2, 3, 23, 40 is 37 x
  // 21, and swapping top with bottom makes the height negative.
  const Case cases[] = {
      {"GIF", FIF_GIF, gif, true, {37, 21, 8}},
      {"GIF cut in its screen", FIF_GIF, gif.substr(0, 10), false, {}},
      {"WBMP", FIF_WBMP, wbmp, true, {37, 21, 1}},
      {"WBMP with an endless integer",
       FIF_WBMP,
       std::string("\0\0\xFF\xFF\xFF\xFF\xFF\xFF", 8),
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
      {"JP2 with no header box", FIF_JP2, big(12, 4) + "jP  \r\n\x87\n", false, {}},
      {"XBM",
       FIF_XBM,
       "#define s_width 37\n#define s_height 21\nstatic char s_bits[] = {",
       true,
       {37, 21, 1}},
      {"XBM without its height", FIF_XBM, "#define s_width 37\n", false, {}},
      {"DDS",
       FIF_DDS,
       "DDS " + little(124, 4) + little(0x100F, 4) + little(21, 4) + little(37, 4),
       true,
       {37, 21, 32}},
      {"IFF", FIF_IFF, iff(37, 21, 8, 0), true, {37, 21, 8}},
      {"IFF with no BMHD", FIF_IFF, "FORM" + big(4, 4) + "ILBM", false, {}},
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
      {"MNG",
       FIF_MNG,
       "\x8AMNG\r\n\x1A\n" + big(28, 4) + "MHDR" + big(37, 4) + big(21, 4),
       true,
       {37, 21, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSource source = memory_source(c.bytes.data(), c.bytes.size());
    Claim claim;
    ASSERT_EQ(read_claim_ourselves(c.format, source, claim), c.readable);
    // A refused case has no claim to compare; its expected one is only a placeholder.
    if (!c.readable) continue;
    EXPECT_EQ(claim.width, c.claim.width);
    EXPECT_EQ(claim.height, c.claim.height);
    EXPECT_EQ(claim.bpp, c.claim.bpp);
  }
}

// The least size of a claim: the exact bytes of an uncompressed layout, and
// no more than the best a compression can do, so that a whole file always
// fits its own claim.
TEST(ClaimFit, TheLeastSizeIsTheLayoutsOwnAndAWholeFileFitsIt) {
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t least;
    Claim claim;
    FREE_IMAGE_FORMAT format;
  };
  const std::string wbmp = saved(FIF_WBMP, 1);
  // Run-length IFF can shrink each of its 8 x 21 = 168 plane rows to a single 2-byte run, hence
  // 336. XBM needs twice WBMP's 105 bytes, as its pixels are written out as text. The J2K claim is
  // huge on purpose: its floor stays 0 whatever the dimensions.
  const Case cases[] = {
      // 5 bytes a row of 37 pixels, 21 rows
      {"WBMP", wbmp, 105, {37, 21, 1}, FIF_WBMP},
      // 8 planes of 21 rows of 6 bytes (37 pixels in 16-bit words)
      {"IFF, uncompressed", iff(37, 21, 8, 0), 1008, {37, 21, 8}, FIF_IFF},
      {"IFF, run-length", iff(37, 21, 8, 1), 336, {37, 21, 8}, FIF_IFF},
      // the header, then 10 x 6 blocks of 8 bytes
      {"DDS", "DDS ", 608, {37, 21, 32}, FIF_DDS},
      {"XBM", "", 210, {37, 21, 1}, FIF_XBM},
      {"J2K: no floor", j2k(20000, 20000), 0, {20000, 20000, 24}, FIF_J2K},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSource source = memory_source(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(least_bytes_for(c.format, source, c.claim), c.least);
  }
  ImageSource whole = memory_source(wbmp.data(), wbmp.size());
  // At most, not equal: the saved file carries its header besides the 105 bytes of pixels.
  EXPECT_LE(least_bytes_for(FIF_WBMP, whole, {37, 21, 1}), wbmp.size());
}

}  // namespace
