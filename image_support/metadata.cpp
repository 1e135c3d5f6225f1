#include "metadata.h"

#include <tiffio.h>

#include <cstdint>
#include <cstring>

#include "sink_tiff.h"

namespace {

std::string text_of(FIBITMAP* image, const char* key) {
  FITAG* tag = nullptr;
  if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, image, key, &tag) ||
      FreeImage_GetTagType(tag) != FIDT_ASCII || FreeImage_GetTagValue(tag) == nullptr) {
    return {};
  }
  const char* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
  return {value, strnlen(value, FreeImage_GetTagLength(tag))};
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

bool is_grey(FIBITMAP* image) {
  switch (FreeImage_GetImageType(image)) {
    case FIT_BITMAP:
      return FreeImage_GetBPP(image) <= 8;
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
// pixels are in: GRAY for greyscale, RGB for colour. FreeImage reads a CMYK
// JPEG as RGB by a formula of its own, and a CMYK profile would then misdescribe it.
bool profile_fits(const FIICCPROFILE& profile, bool grey) {
  return profile.size >= 20 &&
         std::memcmp(static_cast<const char*>(profile.data) + 16, grey ? "GRAY" : "RGB ", 4) == 0;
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

void set_text(TIFF* tiff, uint32_t tag, const std::string& text) {
  if (!text.empty()) TIFFSetField(tiff, tag, text.c_str());
}

}  // namespace

void carry_metadata(FIBITMAP* source, FIBITMAP* rotated) {
  FreeImage_CloneMetadata(rotated, source);
  FreeImage_SetDotsPerMeterX(rotated, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(rotated, FreeImage_GetDotsPerMeterY(source));
  // A rotation that copies the image may have copied the profile already.
  FreeImage_DestroyICCProfile(rotated);
  const FIICCPROFILE* profile = FreeImage_GetICCProfile(source);
  if (profile == nullptr || profile->data == nullptr || profile->size <= 0) return;
  if (!profile_fits(*profile, is_grey(rotated))) return;
  FIICCPROFILE* copy = FreeImage_CreateICCProfile(rotated, profile->data, profile->size);
  if (copy != nullptr) copy->flags = profile->flags;
}

bool BaselineTags::empty() const {
  return make.empty() && model.empty() && artist.empty() && copyright.empty() &&
         date_time.empty() && description.empty() && software.empty() && orientation == 0;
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
  return tags;
}

bool write_baseline_tags(OutputSink& sink, const BaselineTags& tags) {
  TIFF* tiff = open_sink_tiff(sink, "r+");
  if (tiff == nullptr) return false;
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
  const bool rewritten = TIFFRewriteDirectory(tiff) != 0;
  TIFFClose(tiff);
  return rewritten && !sink.failed;
}
