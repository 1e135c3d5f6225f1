#include "metadata.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ascii_tag.h"
#include "sink_tiff.h"

namespace {

std::string text_of(FIBITMAP* image, const char* key) {
  return ascii_tag(image, FIMD_EXIF_MAIN, key);
}

unsigned orientation_of(FIBITMAP* image) {
  FITAG* tag = nullptr;
  if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, image, "Orientation", &tag) ||
      FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1 ||
      FreeImage_GetTagValue(tag) == nullptr) {
    return 0;
  }
  const unsigned value = *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
  return value >= 1 && value <= 8 ? value : 0;
}

// Whether the pixels are grey levels, as the library's TIFF writer writes
// them: a palette is written as one, whose entries are RGB colours, unless
// it is a ramp of greys.
bool is_grey(FIBITMAP* image) {
  switch (FreeImage_GetImageType(image)) {
    case FIT_BITMAP:
      if (FreeImage_GetBPP(image) > 8) return false;
      switch (FreeImage_GetColorType(image)) {
        case FIC_MINISBLACK:
        case FIC_MINISWHITE:
          return true;
        default:
          return false;
      }
    case FIT_RGB16:
    case FIT_RGBA16:
    case FIT_RGBF:
    case FIT_RGBAF:
      return false;
    default:
      return true;
  }
}

// Whether the profile's data colour space, from its header, is the one the
// pixels are in: GRAY for greyscale, RGB for colour and palettes. FreeImage
// reads a CMYK JPEG as RGB by a formula of its own, and a CMYK profile would
// then misdescribe it.
bool profile_fits(const FIICCPROFILE& profile, bool grey) {
  return profile.size >= 20 &&
         std::memcmp(static_cast<const char*>(profile.data) + 16, grey ? "GRAY" : "RGB ", 4) == 0;
}

// Why a profile that does not fit the pixels is left out: the colour space
// it names, and theirs.
std::string profile_misfit(const FIICCPROFILE& profile, bool grey) {
  const std::string pixels = grey ? "grey" : "RGB";
  if (profile.size < 20) return "it is too short to name a colour space";
  std::string space(static_cast<const char*>(profile.data) + 16, 4);
  while (!space.empty() && space.back() == ' ') space.pop_back();
  const bool printable = !space.empty() && std::all_of(space.begin(), space.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
  if (!printable) return "it names no colour space, and the result's pixels are " + pixels;
  return "it describes " + space + " pixels, and the result's are " + pixels;
}

// "YYYY:MM:DD HH:MM:SS", as TIFF and EXIF spell a date; FreeImage spells a
// PNG's tIME with spaces for leading zeros ("2026:12:22  3:01:00"). Empty
// where the text is no such date.
std::string spelled_as_a_date(const std::string& text) {
  if (text.size() != 19) return {};
  std::string date = text;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (separator) {
      if (date[i] != (i == 10 ? ' ' : ':')) return {};
    } else if (date[i] == ' ') {
      date[i] = '0';
    } else if (date[i] < '0' || date[i] > '9') {
      return {};
    }
  }
  return date;
}

// One IIM dataset: a marker, its record and number, a 2-byte length.
void append_dataset(std::string& record, WORD id, const std::string& value) {
  if (value.size() > 0x7FFF) return;  // longer ones need the extended form
  record += '\x1C';
  record += static_cast<char>(id >> 8);
  record += static_cast<char>(id & 0xFFU);
  record += static_cast<char>(value.size() >> 8);
  record += static_cast<char>(value.size() & 0xFFU);
  record += value;
}

constexpr WORD record_version = 0x0200;
constexpr WORD supplemental_categories = 0x0214;
constexpr WORD keywords = 0x0219;

void set_text(TIFF* tiff, uint32_t tag, const std::string& text) {
  if (!text.empty()) TIFFSetField(tiff, tag, text.c_str());
}

// EXIF's own tags, which belong in its sub-directory. FreeImage's TIFF writer
// looks each one it finds among the first directory's tags up in libtiff's
// fields for that directory, finds none, and crashes on the null; a file
// that put them in its first directory would have them there.
bool is_exif_directory_tag(WORD id) {
  static const WORD exif_tags[] = {EXIFTAG_EXPOSURETIME,
                                   EXIFTAG_FNUMBER,
                                   EXIFTAG_EXPOSUREPROGRAM,
                                   EXIFTAG_SPECTRALSENSITIVITY,
                                   EXIFTAG_ISOSPEEDRATINGS,
                                   EXIFTAG_OECF,
                                   EXIFTAG_EXIFVERSION,
                                   EXIFTAG_DATETIMEORIGINAL,
                                   EXIFTAG_DATETIMEDIGITIZED,
                                   EXIFTAG_COMPONENTSCONFIGURATION,
                                   EXIFTAG_COMPRESSEDBITSPERPIXEL,
                                   EXIFTAG_SHUTTERSPEEDVALUE,
                                   EXIFTAG_APERTUREVALUE,
                                   EXIFTAG_BRIGHTNESSVALUE,
                                   EXIFTAG_EXPOSUREBIASVALUE,
                                   EXIFTAG_MAXAPERTUREVALUE,
                                   EXIFTAG_SUBJECTDISTANCE,
                                   EXIFTAG_METERINGMODE,
                                   EXIFTAG_LIGHTSOURCE,
                                   EXIFTAG_FLASH,
                                   EXIFTAG_FOCALLENGTH,
                                   EXIFTAG_SUBJECTAREA,
                                   EXIFTAG_MAKERNOTE,
                                   EXIFTAG_USERCOMMENT,
                                   EXIFTAG_SUBSECTIME,
                                   EXIFTAG_SUBSECTIMEORIGINAL,
                                   EXIFTAG_SUBSECTIMEDIGITIZED,
                                   EXIFTAG_FLASHPIXVERSION,
                                   EXIFTAG_COLORSPACE,
                                   EXIFTAG_PIXELXDIMENSION,
                                   EXIFTAG_PIXELYDIMENSION,
                                   EXIFTAG_RELATEDSOUNDFILE,
                                   EXIFTAG_FLASHENERGY,
                                   EXIFTAG_SPATIALFREQUENCYRESPONSE,
                                   EXIFTAG_FOCALPLANEXRESOLUTION,
                                   EXIFTAG_FOCALPLANEYRESOLUTION,
                                   EXIFTAG_FOCALPLANERESOLUTIONUNIT,
                                   EXIFTAG_SUBJECTLOCATION,
                                   EXIFTAG_EXPOSUREINDEX,
                                   EXIFTAG_SENSINGMETHOD,
                                   EXIFTAG_FILESOURCE,
                                   EXIFTAG_SCENETYPE,
                                   EXIFTAG_CFAPATTERN,
                                   EXIFTAG_CUSTOMRENDERED,
                                   EXIFTAG_EXPOSUREMODE,
                                   EXIFTAG_WHITEBALANCE,
                                   EXIFTAG_DIGITALZOOMRATIO,
                                   EXIFTAG_FOCALLENGTHIN35MMFILM,
                                   EXIFTAG_SCENECAPTURETYPE,
                                   EXIFTAG_GAINCONTROL,
                                   EXIFTAG_CONTRAST,
                                   EXIFTAG_SATURATION,
                                   EXIFTAG_SHARPNESS,
                                   EXIFTAG_DEVICESETTINGDESCRIPTION,
                                   EXIFTAG_SUBJECTDISTANCERANGE,
                                   EXIFTAG_IMAGEUNIQUEID};
  return std::find(std::begin(exif_tags), std::end(exif_tags), id) != std::end(exif_tags);
}

void leave_out_exif_directory_tags(FIBITMAP* image) {
  // FreeImage_FindFirstMetadata hands back a tag that is not there for a
  // model it holds with no tags left in it.
  if (FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, image) == 0) return;
  std::vector<std::string> keys;
  FITAG* tag = nullptr;
  FIMETADATA* found = FreeImage_FindFirstMetadata(FIMD_EXIF_MAIN, image, &tag);
  if (found == nullptr) return;
  do {
    if (is_exif_directory_tag(FreeImage_GetTagID(tag)) && FreeImage_GetTagKey(tag) != nullptr) {
      keys.emplace_back(FreeImage_GetTagKey(tag));
    }
  } while (FreeImage_FindNextMetadata(found, &tag) != FALSE);
  FreeImage_FindCloseMetadata(found);
  for (const std::string& key : keys) {
    FreeImage_SetMetadata(FIMD_EXIF_MAIN, image, key.c_str(), nullptr);
  }
}

// The IPTC-NAA entry of the first directory of the classic TIFF in `sink`
// made a LONG array of the same bytes, as Photoshop and libtiff's tools write
// it: libtiff writes it as UNDEFINED, which validators call non-standard.
// False where a read or write of the file fails.
bool iptc_as_long(OutputSink& sink) {
  unsigned char header[8];
  if (seek_output(sink, 0, SEEK_SET) != 0 || read_output(sink, header, sizeof header) != 8) {
    return false;
  }
  const bool little = header[0] == 'I';
  const auto number = [little](const unsigned char* b, unsigned size) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8U) | b[little ? size - 1 - i : i];
    return value;
  };
  const auto put = [little](unsigned char* b, unsigned size, std::uint32_t value) {
    for (unsigned i = 0; i < size; ++i) {
      b[little ? i : size - 1 - i] = static_cast<unsigned char>((value >> (8U * i)) & 0xFFU);
    }
  };
  if (number(header + 2, 2) != 42) return true;  // BigTIFF, which the library does not write
  const auto directory = static_cast<off_t>(number(header + 4, 4));
  unsigned char count[2];
  if (seek_output(sink, directory, SEEK_SET) != directory ||
      read_output(sink, count, sizeof count) != 2) {
    return false;
  }
  for (std::uint32_t i = 0; i < number(count, 2); ++i) {
    const off_t at = directory + 2 + 12 * static_cast<off_t>(i);
    unsigned char entry[12];
    if (seek_output(sink, at, SEEK_SET) != at || read_output(sink, entry, sizeof entry) != 12) {
      return false;
    }
    if (number(entry, 2) != TIFFTAG_RICHTIFFIPTC) continue;
    const std::uint32_t bytes = number(entry + 4, 4);
    if (number(entry + 2, 2) != TIFF_UNDEFINED || bytes % 4 != 0) return true;
    put(entry + 2, 2, TIFF_LONG);
    put(entry + 4, 4, bytes / 4);
    return seek_output(sink, at, SEEK_SET) == at && write_output(sink, entry, 8) == 8;
  }
  return true;
}

}  // namespace

void carry_metadata(FIBITMAP* source, FIBITMAP* rotated) {
  FreeImage_CloneMetadata(rotated, source);
  // A classic turn by a whole number of turns is the library's copy, which
  // keeps the source's thumbnail, and its TIFF writer would write it: the
  // result holds no thumbnail at any angle, as one of the picture turned
  // by the angle would be another image.
  FreeImage_SetThumbnail(rotated, nullptr);
  leave_out_exif_directory_tags(rotated);
  // A resolution of 0 (a BMP's "not given") would be written as 0 pixels an
  // inch, which no reader can divide by: the result takes the library's own
  // default, as from a source that gives none.
  constexpr unsigned library_default = 2835;  // dots a metre: 72 an inch
  const unsigned x = FreeImage_GetDotsPerMeterX(source);
  const unsigned y = FreeImage_GetDotsPerMeterY(source);
  FreeImage_SetDotsPerMeterX(rotated, x == 0 || y == 0 ? library_default : x);
  FreeImage_SetDotsPerMeterY(rotated, x == 0 || y == 0 ? library_default : y);
  // A rotation that copies the image may have copied the profile already.
  FreeImage_DestroyICCProfile(rotated);
  const FIICCPROFILE* profile = FreeImage_GetICCProfile(source);
  if (profile == nullptr || profile->data == nullptr || profile->size <= 0) return;
  if (!profile_fits(*profile, is_grey(rotated))) return;
  FIICCPROFILE* copy = FreeImage_CreateICCProfile(rotated, profile->data, profile->size);
  if (copy != nullptr) copy->flags = profile->flags;
}

std::vector<LeftOutBlock> metadata_left_out(FIBITMAP* source, FIBITMAP* turned) {
  std::vector<LeftOutBlock> left_out;
  // The pixels' kind is asked for only beside a profile: before the turn, a
  // run makes the library calls it promises and no others.
  const FIICCPROFILE* profile = FreeImage_GetICCProfile(source);
  const bool profiled = profile != nullptr && profile->data != nullptr && profile->size > 0;
  const bool grey = profiled && is_grey(turned);
  if (profiled && !profile_fits(*profile, grey)) {
    left_out.push_back(LeftOutBlock{"ICC profile", profile_misfit(*profile, grey)});
  }
  if (FreeImage_GetMetadataCount(FIMD_COMMENTS, source) != 0) {
    left_out.push_back(LeftOutBlock{"comments", "FreeImage's TIFF writer has no place for them"});
  }
  return left_out;
}

bool BaselineTags::empty() const {
  return make.empty() && model.empty() && artist.empty() && copyright.empty() &&
         date_time.empty() && description.empty() && software.empty() && orientation == 0 &&
         iptc.empty();
}

std::string iptc_record_of(FIBITMAP* source) {
  std::vector<std::pair<WORD, std::string>> datasets;
  FITAG* tag = nullptr;
  FIMETADATA* found = FreeImage_FindFirstMetadata(FIMD_IPTC, source, &tag);
  if (found == nullptr) return {};
  do {
    const WORD id = FreeImage_GetTagID(tag);
    const auto* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
    if (value == nullptr) continue;
    if (id == record_version && FreeImage_GetTagType(tag) == FIDT_SSHORT) {
      const auto version = static_cast<unsigned>(*reinterpret_cast<const short*>(value));
      datasets.emplace_back(id, std::string{static_cast<char>((version >> 8) & 0xFFU),
                                            static_cast<char>(version & 0xFFU)});
      continue;
    }
    if (FreeImage_GetTagType(tag) != FIDT_ASCII) continue;
    const std::string text(value, strnlen(value, FreeImage_GetTagLength(tag)));
    if (id != keywords && id != supplemental_categories) {
      datasets.emplace_back(id, text);
      continue;
    }
    // The library joins repeated keywords with ";".
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
      datasets.emplace_back(id, text.substr(start, end - start));
    }
    datasets.emplace_back(id, text.substr(start));
  } while (FreeImage_FindNextMetadata(found, &tag));
  FreeImage_FindCloseMetadata(found);
  // In order of record and number, the record's version first; repeated
  // datasets as they came.
  std::stable_sort(datasets.begin(), datasets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string record;
  for (const auto& [id, value] : datasets) append_dataset(record, id, value);
  return record;
}

BaselineTags baseline_tags_of(FIBITMAP* source) {
  BaselineTags tags;
  tags.make = text_of(source, "Make");
  tags.model = text_of(source, "Model");
  tags.artist = text_of(source, "Artist");
  tags.copyright = text_of(source, "Copyright");
  tags.date_time = spelled_as_a_date(text_of(source, "DateTime"));
  tags.description = text_of(source, "ImageDescription");
  tags.software = text_of(source, "Software");
  tags.orientation = orientation_of(source);
  tags.iptc = iptc_record_of(source);
  return tags;
}

bool write_baseline_tags(OutputSink& sink, const BaselineTags& tags,
                         const ExifDirectories& directories) {
  TIFF* tiff = open_sink_tiff(sink, "r+");
  if (tiff == nullptr) return false;
  if (!directories.empty() && !write_exif_directories(tiff, directories)) {
    TIFFClose(tiff);
    return false;
  }
  set_text(tiff, TIFFTAG_MAKE, tags.make);
  set_text(tiff, TIFFTAG_MODEL, tags.model);
  set_text(tiff, TIFFTAG_ARTIST, tags.artist);
  set_text(tiff, TIFFTAG_COPYRIGHT, tags.copyright);
  set_text(tiff, TIFFTAG_DATETIME, tags.date_time);
  set_text(tiff, TIFFTAG_IMAGEDESCRIPTION, tags.description);
  set_text(tiff, TIFFTAG_SOFTWARE, tags.software);
  if (tags.orientation != 0) {
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(tags.orientation));
  }
  // In place of the quarter of it the library's writer keeps; padded with
  // zeros to whole 32-bit words, as a LONG array holds it.
  std::string iptc = tags.iptc;
  iptc.resize((iptc.size() + 3) / 4 * 4, '\0');
  if (!iptc.empty()) {
    TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(iptc.size()), iptc.data());
  }
  const bool rewritten = TIFFRewriteDirectory(tiff) != 0;
  TIFFClose(tiff);
  return rewritten && !sink.failed && (iptc.empty() || iptc_as_long(sink)) && !sink.failed;
}
