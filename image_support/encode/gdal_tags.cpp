#include "gdal_tags.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "ascii_tag.h"
#include "sink_tiff.h"

namespace {

constexpr ttag_t metadata_tag = 42112;
constexpr ttag_t nodata_tag = 42113;

constexpr const char* nodata_key = "GDAL_NODATA";
constexpr const char* metadata_key = "GDAL_METADATA";

// libtiff takes the names as char*, and never writes to them.
char metadata_name[] = "GDALMetadata";
char nodata_name[] = "GDALNoDataValue";

// ASCII of any length, set and got as a terminated string.
const TIFFFieldInfo gdal_fields[] = {
    {metadata_tag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, metadata_name},
    {nodata_tag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, nodata_name},
};

// FreeImage's own extender, for the GeoTIFF tags, was set before ours (when
// the library registered its formats) and must still run.
TIFFExtendProc earlier_extender = nullptr;

void define_in_directory(TIFF* tiff) {
  TIFFMergeFieldInfo(tiff, gdal_fields, static_cast<std::uint32_t>(std::size(gdal_fields)));
  if (earlier_extender != nullptr) earlier_extender(tiff);
}

// An anonymous field, as libtiff makes one for a tag it reads without a
// definition, is passed with its count, which a defined one is not.
std::string ascii_field(TIFF* tiff, ttag_t tag) {
  const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
  if (field == nullptr || TIFFFieldDataType(field) != TIFF_ASCII) return {};
  const char* text = nullptr;
  std::uint32_t count = 0;
  if (TIFFFieldPassCount(field) == 0) {
    if (TIFFGetField(tiff, tag, &text) != 1 || text == nullptr) return {};
    return text;
  }
  void* data = nullptr;
  if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
    if (TIFFGetField(tiff, tag, &count, &data) != 1) return {};
  } else {
    std::uint16_t short_count = 0;
    if (TIFFGetField(tiff, tag, &short_count, &data) != 1) return {};
    count = short_count;
  }
  if (data == nullptr) return {};
  text = static_cast<const char*>(data);
  return {text, strnlen(text, count)};
}

void keep_text(FIBITMAP* image, const char* key, const std::string& text) {
  if (text.empty()) {
    FreeImage_SetMetadata(FIMD_CUSTOM, image, key, nullptr);
    return;
  }
  FITAG* tag = FreeImage_CreateTag();
  if (tag == nullptr) return;
  const auto length = static_cast<DWORD>(text.size() + 1);
  FreeImage_SetTagKey(tag, key);
  FreeImage_SetTagType(tag, FIDT_ASCII);
  FreeImage_SetTagCount(tag, length);
  FreeImage_SetTagLength(tag, length);
  FreeImage_SetTagValue(tag, text.c_str());
  FreeImage_SetMetadata(FIMD_CUSTOM, image, key, tag);
  FreeImage_DeleteTag(tag);
}

constexpr const char* statistics_name = " name=\"STATISTICS_";

}  // namespace

void define_gdal_tags() {
  static const bool defined = [] {
    earlier_extender = TIFFSetTagExtender(define_in_directory);
    return true;
  }();
  static_cast<void>(defined);
}

GdalTags gdal_tags_in(TIFF* tiff) {
  return {ascii_field(tiff, nodata_tag), ascii_field(tiff, metadata_tag)};
}

void keep_gdal_tags(FIBITMAP* image, const GdalTags& tags) {
  keep_text(image, nodata_key, tags.nodata);
  keep_text(image, metadata_key, tags.metadata);
}

GdalTags gdal_tags_of(FIBITMAP* image) {
  return {ascii_tag(image, FIMD_CUSTOM, nodata_key), ascii_tag(image, FIMD_CUSTOM, metadata_key)};
}

namespace {

// GDAL writes each item on a line of its own, as
//   <Item name="STATISTICS_MEAN" sample="0">115.2</Item>
// and escapes '<' and '"' in names and values: the item goes with its
// indentation and its line's end, and `removed` counts it. Text of another
// shape is kept as it is.
std::string statistics_removed(const std::string& metadata, std::size_t& removed) {
  removed = 0;
  std::string kept;
  std::size_t at = 0;
  for (;;) {
    const std::size_t item = metadata.find("<Item", at);
    if (item == std::string::npos) break;
    const std::size_t start_end = metadata.find('>', item);
    if (start_end == std::string::npos) break;
    std::size_t after = start_end + 1;
    if (metadata[start_end - 1] != '/') {
      const std::size_t end = metadata.find("</Item>", start_end);
      if (end == std::string::npos) break;
      after = end + std::strlen("</Item>");
    }
    const std::string start(metadata, item, start_end - item);
    std::size_t from = after;
    if (start.find(statistics_name) != std::string::npos) {
      from = item;
      while (from > at && (metadata[from - 1] == ' ' || metadata[from - 1] == '\t')) --from;
      if (after < metadata.size() && metadata[after] == '\n') ++after;
      ++removed;
    }
    kept.append(metadata, at, from - at);
    at = after;
  }
  kept.append(metadata, at);
  return kept;
}

}  // namespace

bool holds_statistics(const std::string& metadata) {
  std::size_t removed = 0;
  statistics_removed(metadata, removed);
  return removed > 0;
}

std::string without_statistics(const std::string& metadata) {
  std::size_t removed = 0;
  const std::string kept = statistics_removed(metadata, removed);
  return kept.find("<Item") != std::string::npos ? kept : std::string{};
}

bool write_gdal_tags(OutputSink& sink, const GdalTags& tags) {
  // libtiff sets no tag it has no definition of.
  define_gdal_tags();
  TIFF* tiff = open_sink_tiff(sink, "r+");
  if (tiff == nullptr) return false;
  const bool set =
      (tags.nodata.empty() || TIFFSetField(tiff, nodata_tag, tags.nodata.c_str()) == 1) &&
      (tags.metadata.empty() || TIFFSetField(tiff, metadata_tag, tags.metadata.c_str()) == 1);
  const bool rewritten = set && TIFFRewriteDirectory(tiff) != 0;
  TIFFClose(tiff);
  return rewritten && !sink.failed;
}
