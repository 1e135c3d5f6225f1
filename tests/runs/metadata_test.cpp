// What rotated.tif carries beside the pixels: the source's colour profile,
// XMP packet, resolution, EXIF main fields and orientation, whichever way it
// was turned.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"
#include "tiff_files.h"

namespace fs = std::filesystem;

namespace {

void put16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value & 0xFFU);
  bytes += static_cast<char>(value >> 8);
}

void put32(std::string& bytes, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8)
    bytes += static_cast<char>((value >> shift) & 0xFFU);
}

// An EXIF block as a JPEG's APP1 segment holds it: one little-endian IFD of
// ASCII fields (sorted by tag) and the orientation.
std::string exif_block(const std::vector<std::pair<unsigned, std::string>>& fields,
                       unsigned orientation) {
  const std::size_t entries = fields.size() + 1;
  std::string tiff = std::string("II*\0", 4);
  put32(tiff, 8);
  put16(tiff, static_cast<unsigned>(entries));
  const auto data_start = static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4);
  std::string data;
  bool oriented = false;
  const auto put_orientation = [&] {
    put16(tiff, 0x0112);
    put16(tiff, 3);
    put32(tiff, 1);
    put16(tiff, orientation);
    put16(tiff, 0);
    oriented = true;
  };
  for (const auto& [tag, text] : fields) {
    if (!oriented && tag > 0x0112) put_orientation();
    std::string value = text + '\0';
    put16(tiff, tag);
    put16(tiff, 2);
    put32(tiff, static_cast<std::uint32_t>(value.size()));
    if (value.size() <= 4) {
      value.resize(4, '\0');
      tiff += value;
    } else {
      put32(tiff, data_start + static_cast<std::uint32_t>(data.size()));
      data += value;
      if (data.size() % 2 != 0) data += '\0';
    }
  }
  if (!oriented) put_orientation();
  put32(tiff, 0);
  return std::string("Exif\0\0", 6) + tiff + data;
}

void attach(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key, FREE_IMAGE_MDTYPE type,
            const std::string& value) {
  FITAG* tag = FreeImage_CreateTag();
  FreeImage_SetTagKey(tag, key);
  FreeImage_SetTagType(tag, type);
  FreeImage_SetTagLength(tag, static_cast<DWORD>(value.size()));
  FreeImage_SetTagCount(tag, static_cast<DWORD>(value.size()));
  FreeImage_SetTagValue(tag, value.data());
  FreeImage_SetMetadata(model, image, key, tag);
  FreeImage_DeleteTag(tag);
}

void attach_iptc(FIBITMAP* image, const char* key, WORD id, const std::string& text) {
  FITAG* tag = FreeImage_CreateTag();
  FreeImage_SetTagKey(tag, key);
  FreeImage_SetTagID(tag, id);
  FreeImage_SetTagType(tag, FIDT_ASCII);
  FreeImage_SetTagLength(tag, static_cast<DWORD>(text.size() + 1));
  FreeImage_SetTagCount(tag, static_cast<DWORD>(text.size() + 1));
  FreeImage_SetTagValue(tag, text.c_str());
  FreeImage_SetMetadata(FIMD_IPTC, image, key, tag);
  FreeImage_DeleteTag(tag);
}

// The datasets of an IIM record, as "record:number=value" lines.
std::string iptc_datasets(const std::string& record) {
  std::string lines;
  for (std::size_t at = 0; at + 5 <= record.size() && record[at] == '\x1C';) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(record[at + i]); };
    const std::size_t size = static_cast<std::size_t>(byte(3)) << 8 | byte(4);
    lines += std::to_string(byte(1)) + ":" + std::to_string(byte(2)) + "=" +
             (byte(2) == 0 ? "(version)" : record.substr(at + 5, size)) + "\n";
    at += 5 + size;
  }
  return lines;
}

std::string text_tag(TIFF* tiff, std::uint32_t tag) {
  char* value = nullptr;
  return TIFFGetField(tiff, tag, &value) != 0 && value != nullptr ? value : "(none)";
}

std::string bytes_tag(TIFF* tiff, std::uint32_t tag) {
  std::uint32_t size = 0;
  void* data = nullptr;
  if (TIFFGetField(tiff, tag, &size, &data) == 0) return "(none)";
  return {static_cast<const char*>(data), size};
}

// The type and count of `tag`'s entry in the first directory of the
// little-endian TIFF at `path`, as "type/count"; "(none)" where it has none.
std::string entry_of(const fs::path& path, std::uint16_t tag) {
  const std::string file = read_file(path);
  const auto number = [&](std::size_t at, unsigned size) {
    std::uint32_t value = 0;
    for (unsigned i = size; i-- > 0;)
      value = (value << 8U) | static_cast<unsigned char>(file[at + i]);
    return value;
  };
  if (file.size() < 8 || file.compare(0, 2, "II") != 0) return "not a little-endian TIFF";
  const std::size_t directory = number(4, 4);
  for (std::size_t i = 0; i < number(directory, 2); ++i) {
    const std::size_t at = directory + 2 + 12 * i;
    if (number(at, 2) == tag) {
      return std::to_string(number(at + 2, 2)) + "/" + std::to_string(number(at + 4, 4));
    }
  }
  return "(none)";
}

TEST(Metadata, TheProfileXmpIptcResolutionExifFieldsAndOrientationSurviveEveryRotation) {
  // Not a real profile: the tool copies the bytes, whatever they say.
  std::string profile = std::string(16, 'p') + "RGB " + std::string(280, 'q');
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  const std::vector<std::pair<unsigned, std::string>> fields = {
      {0x010E, "a harbour at dusk"}, {0x010F, "Camera maker"},        {0x0110, "Model 7"},
      {0x0131, "Some software 2.1"}, {0x0132, "2024:05:06 07:08:09"}, {0x013B, "An Artist"},
      {0x8298, "(c) An Artist"}};

  TempDir work;
  Image source = make_pattern_image(16, 8);
  FreeImage_CreateICCProfile(source.get(), profile.data(), static_cast<long>(profile.size()));
  attach(source.get(), FIMD_XMP, "XMLPacket", FIDT_ASCII, xmp + '\0');
  attach(source.get(), FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, exif_block(fields, 6));
  attach_iptc(source.get(), "ObjectName", 0x0205, "Quay");
  attach_iptc(source.get(), "Keywords", 0x0219, "harbour;boats");
  attach_iptc(source.get(), "By-line", 0x0250, "Ann");
  attach_iptc(source.get(), "Caption-Abstract", 0x0278, "Boats at dusk");
  FreeImage_SetDotsPerMeterX(source.get(), 11811);  // 300 dpi
  FreeImage_SetDotsPerMeterY(source.get(), 11811);
  save_image(source.get(), FIF_JPEG, work / "photo.jpg");

  for (const std::vector<std::string>& job :
       {std::vector<std::string>{"90", "1"}, {"30", "1"}, {"30", "2"}}) {
    SCOPED_TRACE(job[0] + " " + job[1]);
    std::vector<std::string> arguments{"photo.jpg"};
    arguments.insert(arguments.end(), job.begin(), job.end());
    const Outcome run = run_turnpix(arguments, work.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;

    TIFF* tiff = open_tiff((work / "rotated.tif").string());
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(bytes_tag(tiff, TIFFTAG_ICCPROFILE), profile);
    EXPECT_EQ(bytes_tag(tiff, TIFFTAG_XMLPACKET).substr(0, xmp.size()), xmp);
    // Every IPTC dataset, each keyword its own, in order of number (the
    // keywords in the order FreeImage's JPEG reader gives them).
    std::string datasets = iptc_datasets(bytes_tag(tiff, TIFFTAG_RICHTIFFIPTC));
    const std::string two_keywords = "2:25=harbour\n2:25=boats\n";
    const std::size_t swapped = datasets.find("2:25=boats\n2:25=harbour\n");
    if (swapped != std::string::npos) datasets.replace(swapped, two_keywords.size(), two_keywords);
    EXPECT_EQ(datasets,
              "2:0=(version)\n2:5=Quay\n" + two_keywords + "2:80=Ann\n2:120=Boats at dusk\n");
    // As a LONG array (type 4) of its bytes, padded with zeros to whole words,
    // as Photoshop writes it; an UNDEFINED one validators call non-standard.
    const std::string iptc = bytes_tag(tiff, TIFFTAG_RICHTIFFIPTC);
    const std::size_t record = iptc.find_last_not_of('\0') + 1;
    EXPECT_LT(iptc.size() - record, 4U);
    EXPECT_EQ(entry_of(work / "rotated.tif", TIFFTAG_RICHTIFFIPTC),
              "4/" + std::to_string((record + 3) / 4));
    const std::pair<std::uint32_t, std::string> expected[] = {
        {TIFFTAG_IMAGEDESCRIPTION, "a harbour at dusk"},
        {TIFFTAG_MAKE, "Camera maker"},
        {TIFFTAG_MODEL, "Model 7"},
        {TIFFTAG_SOFTWARE, "Some software 2.1"},
        {TIFFTAG_DATETIME, "2024:05:06 07:08:09"},
        {TIFFTAG_ARTIST, "An Artist"},
        {TIFFTAG_COPYRIGHT, "(c) An Artist"}};
    for (const auto& [tag, text] : expected) EXPECT_EQ(text_tag(tiff, tag), text) << tag;
    std::uint16_t orientation = 0;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation), 1);
    EXPECT_EQ(orientation, 6);
    float resolution = 0;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution), 1);
    EXPECT_NEAR(resolution, 300, 0.1);
    // One picture, with its directory rewritten: no second page.
    EXPECT_EQ(TIFFReadDirectory(tiff), 0);
    TIFFClose(tiff);
  }
}

std::string big32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFFU);
  return bytes;
}

// Not a real profile, past its header's size and data colour space: the
// tool copies the bytes, whatever they say.
std::string made_profile(const std::string& space, std::uint32_t size = 296) {
  std::string profile = big32(size) + std::string(12, 'p') + space;
  profile.resize(size, 'q');
  return profile;
}

std::string deflated(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

// An iCCP chunk's data: the profile's name, the method (deflate), the stream.
std::string iccp_data(const std::string& profile) {
  return std::string("A profile\0\0", 11) + deflated(profile);
}

// The PNG at `path` with `chunk` after its IHDR chunk.
void insert_after_header(const fs::path& path, const std::string& chunk) {
  const std::string png = read_file(path);
  constexpr std::size_t header_end = 8 + 12 + 13;
  write_file(path, png.substr(0, header_end) + chunk + png.substr(header_end));
}

// The result's profile describes its pixels, and its date is one: a profile
// of another colour space is left out, a date FreeImage spells with spaces
// for zeros is re-spelled, and text that is no date is left out. A palette
// of colours, which a quarter turn keeps as it is, is colour, whatever its
// depth. A PNG's profile is its iCCP chunk's, which the library's reader
// drops. Only a JPEG's EXIF block gives a date here.
// A BMP's resolution of 0, its "not given", comes out as the library's
// default, as from a source that gives none: never 0 pixels an inch.
TEST(Metadata, AResolutionOfZeroComesOutAsTheLibrarysDefault) {
  TempDir work;
  Image source = make_pattern_image(6, 4);
  FreeImage_SetDotsPerMeterX(source.get(), 0);
  FreeImage_SetDotsPerMeterY(source.get(), 0);
  save_image(source.get(), FIF_BMP, work / "in.bmp");
  const Outcome run = run_turnpix({"in.bmp", "90", "1"}, work.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  TIFF* tiff = open_tiff((work / "rotated.tif").string());
  ASSERT_NE(tiff, nullptr);
  float x = 0;
  float y = 0;
  EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x), 1);
  EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y), 1);
  EXPECT_NEAR(x, 72, 0.1);
  EXPECT_NEAR(y, 72, 0.1);
  TIFFClose(tiff);
}

TEST(Metadata, AProfileOrADateThatWouldNotFitTheResultIsMendedOrLeftOut) {
  enum class Pixels { colour, grey_ramp, colour_palette };
  const struct {
    std::string name;
    std::string space;  // the profile's data colour space
    std::string date;
    std::string date_written;
    unsigned bpp;
    Pixels pixels;
    FREE_IMAGE_FORMAT format;
    bool profile_kept;
  } cases[] = {
      {"CMYK profile on colour", "CMYK", "2024:05:06 07:08:09", "2024:05:06 07:08:09", 24,
       Pixels::colour, FIF_JPEG, false},
      {"grey profile on colour", "GRAY", "2024:05:06 07:08:09", "2024:05:06 07:08:09", 24,
       Pixels::colour, FIF_JPEG, false},
      {"RGB profile on grey", "RGB ", "2024:05:06 07:08:09", "2024:05:06 07:08:09", 8,
       Pixels::grey_ramp, FIF_JPEG, false},
      {"grey profile on grey", "GRAY", "2026:12:22  3:01:00", "2026:12:22 03:01:00", 8,
       Pixels::grey_ramp, FIF_JPEG, true},
      {"RGB profile on colour", "RGB ", "yesterday at noon!!", "(none)", 24, Pixels::colour,
       FIF_JPEG, true},
      {"RGB profile on a palette", "RGB ", "", "(none)", 8, Pixels::colour_palette, FIF_TIFF, true},
      {"grey profile on a palette", "GRAY", "", "(none)", 8, Pixels::colour_palette, FIF_TIFF,
       false},
      {"RGB profile on a 4-bit palette", "RGB ", "", "(none)", 4, Pixels::colour_palette, FIF_TIFF,
       true},
      {"RGB profile in a colour PNG", "RGB ", "", "(none)", 24, Pixels::colour, FIF_PNG, true},
      {"grey profile in a grey PNG", "GRAY", "", "(none)", 8, Pixels::grey_ramp, FIF_PNG, true},
      {"RGB profile in a palette PNG", "RGB ", "", "(none)", 8, Pixels::colour_palette, FIF_PNG,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string profile = made_profile(c.space);
    Image source = make_image_of_depth(16, 8, c.bpp);
    if (c.pixels != Pixels::colour) {
      RGBQUAD* palette = FreeImage_GetPalette(source.get());
      for (unsigned i = 0; i < FreeImage_GetColorsUsed(source.get()); ++i) {
        const auto level = static_cast<BYTE>(i * 255 / (FreeImage_GetColorsUsed(source.get()) - 1));
        palette[i] = c.pixels == Pixels::grey_ramp
                         ? RGBQUAD{level, level, level, 0}
                         : RGBQUAD{level, static_cast<BYTE>(255 - level), 40, 0};
      }
    }
    const std::string input = c.format == FIF_JPEG   ? "in.jpg"
                              : c.format == FIF_TIFF ? "in.tif"
                                                     : "in.png";
    if (c.format != FIF_PNG) {
      FreeImage_CreateICCProfile(source.get(), const_cast<char*>(profile.data()),
                                 static_cast<long>(profile.size()));
    }
    if (c.format == FIF_JPEG) {
      attach(source.get(), FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, exif_block({{0x0132, c.date}}, 1));
    }
    save_image(source.get(), c.format, work / input);
    if (c.format == FIF_PNG)
      insert_after_header(work / input, png_chunk("iCCP", iccp_data(profile)));
    for (const std::string angle : {"90", "180"}) {
      SCOPED_TRACE(angle);
      const Outcome run = run_turnpix({input, angle, "1"}, work.path());
      ASSERT_EQ(run.exit_status, 0) << run.out;
      TIFF* tiff = open_tiff((work / "rotated.tif").string());
      ASSERT_NE(tiff, nullptr);
      EXPECT_EQ(bytes_tag(tiff, TIFFTAG_ICCPROFILE), c.profile_kept ? profile : "(none)");
      EXPECT_EQ(text_tag(tiff, TIFFTAG_DATETIME), c.date_written);
      std::uint16_t photometric = 0;
      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
      EXPECT_EQ(photometric, c.pixels == Pixels::colour_palette ? PHOTOMETRIC_PALETTE
                             : c.pixels == Pixels::grey_ramp    ? PHOTOMETRIC_MINISBLACK
                                                                : PHOTOMETRIC_RGB);
      TIFFClose(tiff);
    }
  }
}

// A PNG's iCCP chunk is taken whole or not at all: one whose CRC is wrong,
// whose stream is broken or whose profile is not the size its header gives
// is none, as libpng has it; so is one that inflates past libpng's own
// limit for a chunk, however few its bytes. One out of place, after the
// image data, is none either.
TEST(Metadata, APngsProfileIsItsIccpChunksWholeOrNone) {
  const std::string rgb = made_profile("RGB ");
  const std::string large = made_profile("RGB ", 8000000);
  const std::string whole = png_chunk("iCCP", iccp_data(rgb));
  std::string wrong_crc = whole;
  wrong_crc.back() = static_cast<char>(wrong_crc.back() ^ 1);
  std::string other_size = made_profile("RGB ");
  other_size[3] = static_cast<char>(other_size[3] + 4);
  const std::string cut = iccp_data(rgb).substr(0, iccp_data(rgb).size() - 6);
  const struct {
    std::string name;
    std::string chunk;
    bool after_the_image;
    std::string kept;
  } cases[] = {
      {"whole", whole, false, rgb},
      {"as large as libpng takes", png_chunk("iCCP", iccp_data(large)), false, large},
      {"a byte larger", png_chunk("iCCP", iccp_data(made_profile("RGB ", 8000001))), false,
       "(none)"},
      {"wrong CRC", wrong_crc, false, "(none)"},
      {"stream cut short", png_chunk("iCCP", cut), false, "(none)"},
      {"another size in its header", png_chunk("iCCP", iccp_data(other_size)), false, "(none)"},
      {"no name", png_chunk("iCCP", iccp_data(rgb).substr(9)), false, "(none)"},
      {"after the image data", whole, true, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    save_image(make_pattern_image(16, 8).get(), FIF_PNG, work / "in.png");
    if (c.after_the_image) {
      const std::string png = read_file(work / "in.png");
      write_file(work / "in.png",
                 png.substr(0, png.size() - 12) + c.chunk + png.substr(png.size() - 12));
    } else {
      insert_after_header(work / "in.png", c.chunk);
    }
    const Outcome run = run_turnpix({"in.png", "90", "1"}, work.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
    TIFF* tiff = open_tiff((work / "rotated.tif").string());
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(bytes_tag(tiff, TIFFTAG_ICCPROFILE), c.kept);
    TIFFClose(tiff);
  }
}

// A tag of a TIFF directory as a file holds it, little-endian: `data` its
// values' bytes, or, for a pointer to a directory, the index of the one it
// points to in `points_to`.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::string data;
  int points_to = -1;
};

std::string shorts(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned value : values) put16(bytes, value);
  return bytes;
}

std::string fractions(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
  std::string bytes;
  for (const auto& [numerator, denominator] : values) {
    put32(bytes, numerator);
    put32(bytes, denominator);
  }
  return bytes;
}

Entry text_entry(std::uint16_t tag, const std::string& text) {
  return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
}

// An EXIF block as a JPEG's APP1 segment holds it, its directories one after
// the other, each tag's values beyond 4 bytes right after its directory.
std::string exif_block_of(const std::vector<std::vector<Entry>>& directories) {
  std::vector<std::uint32_t> at;
  std::uint32_t offset = 8;
  for (const auto& entries : directories) {
    at.push_back(offset);
    offset += static_cast<std::uint32_t>(2 + 12 * entries.size() + 4);
    for (const Entry& entry : entries) {
      if (entry.data.size() > 4)
        offset += static_cast<std::uint32_t>((entry.data.size() + 1) / 2 * 2);
    }
  }
  std::string tiff = std::string("II*\0", 4);
  put32(tiff, 8);
  for (std::size_t d = 0; d < directories.size(); ++d) {
    std::uint32_t data_at = at[d] + static_cast<std::uint32_t>(2 + 12 * directories[d].size() + 4);
    std::string data;
    put16(tiff, static_cast<unsigned>(directories[d].size()));
    for (const Entry& entry : directories[d]) {
      put16(tiff, entry.tag);
      put16(tiff, entry.type);
      put32(tiff, entry.count);
      if (entry.points_to >= 0) {
        put32(tiff, at[static_cast<std::size_t>(entry.points_to)]);
      } else if (entry.data.size() <= 4) {
        tiff += entry.data + std::string(4 - entry.data.size(), '\0');
      } else {
        put32(tiff, data_at + static_cast<std::uint32_t>(data.size()));
        data += entry.data;
        if (data.size() % 2 != 0) data += '\0';
      }
    }
    put32(tiff, 0);
    tiff += data;
  }
  return std::string("Exif\0\0", 6) + tiff;
}

std::string undefined_tag(TIFF* tiff, std::uint32_t tag, bool counted) {
  std::uint16_t count = 0;
  const char* data = nullptr;
  if (!counted) return TIFFGetField(tiff, tag, &data) != 0 ? std::string(data, 4) : "(none)";
  return TIFFGetField(tiff, tag, &count, &data) != 0 ? std::string(data, count) : "(none)";
}

// A phone's photo keeps its exposure, its time and its place: the EXIF
// sub-directory and the GPS directory come out as libtiff writes them, read
// back by libtiff; what no longer holds is left out and said, a line a
// block. The sizes a JPEG's compressed data gives are no TIFF's: its
// ImageWidth and ImageLength say it.
TEST(Metadata, APhonesExifAndGpsDirectoriesAreKeptAndWhatNoLongerHoldsIsSaid) {
  const std::vector<std::vector<Entry>> directories = {
      {text_entry(0x010F, "Phonemaker"),
       text_entry(0x0110, "Phone 9"),
       {0x0112, 3, 1, shorts({6})},
       {0x8769, 4, 1, "", 1},
       {0x8825, 4, 1, "", 3}},
      {{0x829A, 5, 1, fractions({{1, 120}})},
       {0x829D, 5, 1, fractions({{18, 10}})},
       {0x8827, 3, 1, shorts({125})},
       {0x9000, 7, 4, "0232"},
       text_entry(0x9003, "2024:05:06 07:08:09"),
       {0x9101, 7, 4, std::string("\1\2\3\0", 4)},
       {0x9214, 3, 4, shorts({8, 4, 6, 6})},
       {0x927C, 7, 12, std::string("MAKER\0\x10\0\0\0\x20\0", 12)},
       {0xA000, 7, 4, "0100"},
       {0xA001, 3, 1, shorts({1})},
       {0xA002, 3, 1, shorts({16})},
       {0xA003, 3, 1, shorts({8})},
       {0xA005, 4, 1, "", 2}},
      {text_entry(0x0001, "R98"), {0x0002, 7, 4, "0100"}},
      {{0x0000, 1, 4, std::string("\2\3\0\0", 4)},
       text_entry(0x0001, "N"),
       {0x0002, 5, 3, fractions({{51, 1}, {30, 1}, {1234, 100}})},
       text_entry(0x0003, "W"),
       {0x0004, 5, 3, fractions({{0, 1}, {7, 1}, {30, 1}})},
       {0x0006, 5, 1, fractions({{125, 10}})}}};
  TempDir work;
  Image source = make_pattern_image(16, 8);
  attach(source.get(), FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, exif_block_of(directories));
  save_image(source.get(), FIF_JPEG, work / "phone.jpg");

  for (const std::vector<std::string>& job : {std::vector<std::string>{"90", "1"}, {"30", "2"}}) {
    SCOPED_TRACE(job[0] + " " + job[1]);
    const Outcome run = run_turnpix({"phone.jpg", job[0], job[1]}, work.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(
        run.out,
        "Leaving out the maker note of phone.jpg: its offsets point into the file it came "
        "from\n"
        "Leaving out the EXIF subject area of phone.jpg: it places the subject in the "
        "picture before the turn\n"
        "Leaving out the interoperability index of phone.jpg: it names a rule set for JPEG "
        "files\n" +
            std::string(job[1] == "1" ? "Using FreeImage_RotateClassic, angle = 90\n"
                                      : "Using FreeImage_RotateEx, angle = 30, mask = TRUE\n"));

    TIFF* tiff = open_tiff((work / "rotated.tif").string());
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(text_tag(tiff, TIFFTAG_MAKE), "Phonemaker");
    std::uint64_t exif = 0;
    std::uint64_t gps = 0;
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif), 1);
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_GPSIFD, &gps), 1);

    ASSERT_EQ(TIFFReadEXIFDirectory(tiff, exif), 1);
    float exposure = 0;
    float f_number = 0;
    EXPECT_EQ(TIFFGetField(tiff, EXIFTAG_EXPOSURETIME, &exposure), 1);
    EXPECT_FLOAT_EQ(exposure, 1.0F / 120);
    EXPECT_EQ(TIFFGetField(tiff, EXIFTAG_FNUMBER, &f_number), 1);
    EXPECT_FLOAT_EQ(f_number, 1.8F);
    std::uint16_t iso_count = 0;
    const std::uint16_t* iso = nullptr;
    ASSERT_EQ(TIFFGetField(tiff, EXIFTAG_ISOSPEEDRATINGS, &iso_count, &iso), 1);
    EXPECT_EQ(iso_count, 1);
    EXPECT_EQ(iso[0], 125);
    EXPECT_EQ(text_tag(tiff, EXIFTAG_DATETIMEORIGINAL), "2024:05:06 07:08:09");
    EXPECT_EQ(undefined_tag(tiff, EXIFTAG_EXIFVERSION, false), "0232");
    EXPECT_EQ(undefined_tag(tiff, EXIFTAG_FLASHPIXVERSION, false), "0100");
    std::uint16_t colour_space = 0;
    EXPECT_EQ(TIFFGetField(tiff, EXIFTAG_COLORSPACE, &colour_space), 1);
    EXPECT_EQ(colour_space, 1);
    for (const std::uint32_t gone : std::initializer_list<std::uint32_t>{
             EXIFTAG_MAKERNOTE, EXIFTAG_SUBJECTAREA, EXIFTAG_PIXELXDIMENSION,
             EXIFTAG_PIXELYDIMENSION, EXIFTAG_COMPONENTSCONFIGURATION}) {
      std::uint64_t room[2] = {};  // wide enough for what any of them would give
      EXPECT_EQ(TIFFGetField(tiff, gone, &room[0], &room[1]), 0) << gone;
    }

    ASSERT_EQ(TIFFReadGPSDirectory(tiff, gps), 1);
    EXPECT_EQ(text_tag(tiff, GPSTAG_LATITUDEREF), "N");
    EXPECT_EQ(text_tag(tiff, GPSTAG_LONGITUDEREF), "W");
    const double* latitude = nullptr;
    const double* longitude = nullptr;
    ASSERT_EQ(TIFFGetField(tiff, GPSTAG_LATITUDE, &latitude), 1);
    EXPECT_EQ(std::vector<double>(latitude, latitude + 3), (std::vector<double>{51, 30, 12.34}));
    ASSERT_EQ(TIFFGetField(tiff, GPSTAG_LONGITUDE, &longitude), 1);
    EXPECT_EQ(std::vector<double>(longitude, longitude + 3), (std::vector<double>{0, 7, 30}));
    double altitude = 0;
    EXPECT_EQ(TIFFGetField(tiff, GPSTAG_ALTITUDE, &altitude), 1);
    EXPECT_DOUBLE_EQ(altitude, 12.5);
    TIFFClose(tiff);
  }
}

std::string segment(unsigned marker, const std::string& payload) {
  return std::string{'\xFF', static_cast<char>(marker)} +
         big32(static_cast<std::uint32_t>(payload.size() + 2)).substr(2) + payload;
}

// An 8 x 8 CMYK JPEG, as Adobe writes one, with `profile`: one block a
// component, each its DC difference 0 and at once its end, in one Huffman
// code of one bit apiece.
std::string cmyk_jpeg(const std::string& profile) {
  const std::string one_code = std::string("\1", 1) + std::string(15, '\0') + std::string(1, '\0');
  std::string frame = std::string("\x08\0\x08\0\x08\x04", 6);
  std::string scan = "\x04";
  for (char id = 1; id <= 4; ++id) {
    frame += std::string{id, '\x11', '\0'};
    scan += std::string{id, '\0'};
  }
  scan += std::string("\0\x3F\0", 3);
  return std::string("\xFF\xD8", 2) + segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\0", 12)) +
         segment(0xE2, std::string("ICC_PROFILE\0\1\1", 14) + profile) +
         segment(0xDB, std::string(1, '\0') + std::string(64, '\1')) + segment(0xC0, frame) +
         segment(0xC4, std::string(1, '\x00') + one_code) +
         segment(0xC4, std::string(1, '\x10') + one_code) + segment(0xDA, scan) +
         std::string("\0\xFF\xD9", 3);
}

// FreeImage reads a CMYK JPEG as RGB, by a formula of its own: its CMYK
// profile would misdescribe the result, and is left out and said.
// A GPS date of another length than the 11 bytes libtiff writes it at is
// left out and said, where the read-back refused the whole result.
TEST(Metadata, AGpsDateOfTheWrongLengthIsLeftOutNotTheResult) {
  const std::vector<std::vector<Entry>> directories = {{{0x8825, 4, 1, "", 1}},
                                                       {{0x0000, 1, 4, std::string("\2\3\0\0", 4)},
                                                        text_entry(0x0001, "N"),
                                                        text_entry(0x001D, "1999:09:09 09:09:09")}};
  TempDir work;
  Image source = make_pattern_image(16, 8);
  attach(source.get(), FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, exif_block_of(directories));
  save_image(source.get(), FIF_JPEG, work / "dated.jpg");
  const Outcome run = run_turnpix({"dated.jpg", "90", "1"}, work.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out,
            "Leaving out the EXIF tags GPSDateStamp of dated.jpg: libtiff does not write them "
            "as they are\nUsing FreeImage_RotateClassic, angle = 90\n");
}

TEST(Metadata, ACmykJpegsProfileIsLeftOutAndSaid) {
  TempDir work;
  const std::string profile = made_profile("CMYK");
  write_file(work / "cmyk.jpg", cmyk_jpeg(profile));
  Image loaded(FreeImage_Load(FIF_JPEG, (work / "cmyk.jpg").c_str(), JPEG_CMYK));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(FreeImage_GetColorType(loaded.get()), FIC_CMYK);  // the fixture is what it claims
  const Outcome run = run_turnpix({"cmyk.jpg", "90", "1"}, work.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out,
            "Leaving out the ICC profile of cmyk.jpg: it describes CMYK pixels, and the "
            "result's are RGB\n"
            "Using FreeImage_RotateClassic, angle = 90\n");
  TIFF* tiff = open_tiff((work / "rotated.tif").string());
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(bytes_tag(tiff, TIFFTAG_ICCPROFILE), "(none)");
  TIFFClose(tiff);
}

}  // namespace

// A TIFF with a colour profile and an EXIF directory: FreeImage copies the
// profile from bytes libtiff freed to read the EXIF directory, and the
// result must hold the file's own.
TEST(Metadata, ATiffsProfileBesideItsExifDirectoryComesOutWhole) {
  std::string profile(200, '\0');
  profile[3] = static_cast<char>(200);
  profile.replace(12, 4, "mntr");
  profile.replace(16, 4, "GRAY");
  profile.replace(36, 4, "acsp");
  for (std::size_t i = 128; i < profile.size(); ++i) profile[i] = static_cast<char>(i);
  constexpr std::uint32_t exif_at = 8 + 2 + 11 * 12 + 4;
  constexpr std::uint32_t profile_at = exif_at + 2 + 12 + 4;
  constexpr std::uint32_t pixels_at = profile_at + 200;
  std::string bytes = std::string("II*\0", 4);
  put32(bytes, 8);
  put16(bytes, 11);
  const auto entry = [&bytes](unsigned tag, unsigned type, std::uint32_t count,
                              std::uint32_t value) {
    put16(bytes, tag);
    put16(bytes, type);
    put32(bytes, count);
    put32(bytes, value);
  };
  entry(256, 3, 1, 2);  // 2 x 2 pixels of 8-bit grey, in one strip
  entry(257, 3, 1, 2);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  entry(273, 4, 1, pixels_at);
  entry(277, 3, 1, 1);
  entry(278, 3, 1, 2);
  entry(279, 4, 1, 4);
  entry(34665, 4, 1, exif_at);
  entry(34675, 7, 200, profile_at);
  put32(bytes, 0);
  put16(bytes, 1);
  entry(0xA001, 3, 1, 1);  // ColorSpace: sRGB
  put32(bytes, 0);
  bytes += profile + "\x10\x20\x30\x40";
  TempDir work;
  write_file(work / "in.tif", bytes);
  const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  TIFF* tiff = open_tiff((work / "rotated.tif").string());
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(bytes_tag(tiff, TIFFTAG_ICCPROFILE), profile);
  TIFFClose(tiff);
}

// A TIFF written by libtiff with a colour profile and no EXIF: FreeImage
// holds an EXIF model with nothing in it, which the run must pass by.
TEST(Metadata, ATiffWithAProfileAndNoExifKeepsItsProfile) {
  TempDir work;
  TIFF* tiff = start_rgb_tiff(work / "in.tif");
  ASSERT_NE(tiff, nullptr);
  std::string profile(200, '\0');
  profile[3] = static_cast<char>(200);
  profile.replace(12, 4, "mntr");
  profile.replace(16, 4, "RGB ");
  profile.replace(36, 4, "acsp");
  TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
               profile.data());
  finish_rgb_tiff(tiff);
  const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  const FIICCPROFILE* kept = FreeImage_GetICCProfile(rotated.get());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->size, 200);
}
