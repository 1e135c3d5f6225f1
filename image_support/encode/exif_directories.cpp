#include "exif_directories.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "quiet_tiff.h"

namespace {

// EXIF's numbers for the tags each rule names.
constexpr std::uint16_t exif_pointer = 0x8769;
constexpr std::uint16_t gps_pointer = 0x8825;
constexpr std::uint16_t interop_pointer = 0xA005;
constexpr std::uint16_t interop_index = 0x0001;

// What describes the source's JPEG compression, which an uncompressed TIFF
// must not carry: its own ImageWidth and ImageLength give its size.
constexpr std::uint16_t compression_tags[] = {EXIFTAG_COMPONENTSCONFIGURATION,
                                              EXIFTAG_COMPRESSEDBITSPERPIXEL,
                                              EXIFTAG_PIXELXDIMENSION, EXIFTAG_PIXELYDIMENSION};
constexpr std::uint16_t subject_tags[] = {EXIFTAG_SUBJECTAREA, EXIFTAG_SUBJECTLOCATION};
constexpr std::uint16_t focal_plane_tags[] = {
    EXIFTAG_FOCALPLANEXRESOLUTION, EXIFTAG_FOCALPLANEYRESOLUTION, EXIFTAG_FOCALPLANERESOLUTIONUNIT};

template <std::size_t N>
bool is_one_of(std::uint16_t id, const std::uint16_t (&ids)[N]) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

std::vector<ExifEntry> entries_of(FIBITMAP* image, FREE_IMAGE_MDMODEL model) {
  std::vector<ExifEntry> entries;
  // FreeImage_FindFirstMetadata hands back a tag that is not there for a
  // model it holds with no tags left in it.
  if (FreeImage_GetMetadataCount(model, image) == 0) return entries;
  FITAG* tag = nullptr;
  FIMETADATA* found = FreeImage_FindFirstMetadata(model, image, &tag);
  if (found == nullptr) return entries;
  do {
    const void* value = FreeImage_GetTagValue(tag);
    if (value == nullptr) continue;
    ExifEntry entry;
    entry.id = FreeImage_GetTagID(tag);
    entry.type = static_cast<std::uint16_t>(FreeImage_GetTagType(tag));
    entry.count = FreeImage_GetTagCount(tag);
    entry.value.assign(static_cast<const char*>(value), FreeImage_GetTagLength(tag));
    if (FreeImage_GetTagKey(tag) != nullptr) entry.name = FreeImage_GetTagKey(tag);
    entries.push_back(std::move(entry));
  } while (FreeImage_FindNextMetadata(found, &tag) != FALSE);
  FreeImage_FindCloseMetadata(found);
  // In the order of their numbers, as a directory holds them.
  std::sort(entries.begin(), entries.end(),
            [](const ExifEntry& a, const ExifEntry& b) { return a.id < b.id; });
  return entries;
}

bool is_fraction(std::uint16_t type) { return type == TIFF_RATIONAL || type == TIFF_SRATIONAL; }

// The i-th value of a fraction entry; false where it is none (n/0).
bool fraction_value(const ExifEntry& entry, std::uint32_t i, double& value) {
  std::uint32_t words[2];
  std::memcpy(words, entry.value.data() + 8 * std::size_t{i}, sizeof words);
  const bool signed_fraction = entry.type == TIFF_SRATIONAL;
  const double numerator = signed_fraction
                               ? static_cast<double>(static_cast<std::int32_t>(words[0]))
                               : static_cast<double>(words[0]);
  const double denominator = signed_fraction
                                 ? static_cast<double>(static_cast<std::int32_t>(words[1]))
                                 : static_cast<double>(words[1]);
  if (numerator == 0) {
    value = 0;  // 0/0, EXIF's "unknown", as 0/1 says it
    return true;
  }
  if (denominator == 0) return false;
  value = numerator / denominator;
  return true;
}

const ExifEntry* entry_with(const std::vector<ExifEntry>& entries, std::uint16_t id) {
  for (const ExifEntry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Whether the focal plane's X and Y resolutions are one: a sensor of square
// pixels, which a turn by any angle leaves square.
bool focal_plane_square(const std::vector<ExifEntry>& exif) {
  const ExifEntry* x = entry_with(exif, EXIFTAG_FOCALPLANEXRESOLUTION);
  const ExifEntry* y = entry_with(exif, EXIFTAG_FOCALPLANEYRESOLUTION);
  if (x == nullptr && y == nullptr) return true;
  double x_value = 0;
  double y_value = 0;
  return x != nullptr && y != nullptr && is_fraction(x->type) && is_fraction(y->type) &&
         x->value.size() >= 8 && y->value.size() >= 8 && fraction_value(*x, 0, x_value) &&
         fraction_value(*y, 0, y_value) && x_value == y_value;
}

// The interoperability directory's tags, which libtiff has no directory
// of: each declared as the file typed it.
const char* const interop_field_name = "Interoperability";

bool declare_interop_fields(TIFF* tiff, const std::vector<ExifEntry>& interop) {
  std::vector<TIFFFieldInfo> fields;
  for (const ExifEntry& entry : interop) {
    if (TIFFFindField(tiff, entry.id, TIFF_ANY) != nullptr) continue;
    const bool text = entry.type == TIFF_ASCII;
    const auto count = static_cast<short>(text ? TIFF_VARIABLE : TIFF_VARIABLE2);
    fields.push_back(TIFFFieldInfo{entry.id, count, count, static_cast<TIFFDataType>(entry.type),
                                   FIELD_CUSTOM, 1, static_cast<unsigned char>(text ? 0 : 1),
                                   const_cast<char*>(interop_field_name)});
  }
  // libtiff copies the declarations, and keeps only their (static) name.
  return fields.empty() ||
         TIFFMergeFieldInfo(tiff, fields.data(), static_cast<std::uint32_t>(fields.size())) == 0;
}

// The pointer to the interoperability directory, where libtiff's EXIF
// fields have none: a LONG, as EXIF has it.
const TIFFFieldInfo interop_pointer_field = {
    interop_pointer, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("InteroperabilityIFD")};

bool declare_interop_pointer(TIFF* tiff) {
  return TIFFFindField(tiff, interop_pointer, TIFF_ANY) != nullptr ||
         TIFFMergeFieldInfo(tiff, &interop_pointer_field, 1) == 0;
}

unsigned type_width(std::uint16_t type) {
  return type <= TIFF_IFD8 ? static_cast<unsigned>(TIFFDataWidth(static_cast<TIFFDataType>(type)))
                           : 0;
}

// The entry's values as libtiff's field for it stores them: integers as
// they are, fractions as floats or doubles. False where it cannot be.
bool stored_values(const TIFFField* field, const ExifEntry& entry, std::string& values) {
  const unsigned width = type_width(entry.type);
  if (width == 0 || entry.value.size() != std::size_t{width} * entry.count) return false;
  const int size = TIFFFieldSetGetSize(field);
  if (!is_fraction(entry.type)) {
    if (size != static_cast<int>(width)) return false;
    values = entry.value;
    return true;
  }
  values.clear();
  for (std::uint32_t i = 0; i < entry.count; ++i) {
    double value = 0;
    if (!fraction_value(entry, i, value)) return false;
    if (size == 8) {
      values.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else if (size == 4) {
      const auto single = static_cast<float>(value);
      values.append(reinterpret_cast<const char*>(&single), sizeof single);
    } else {
      return false;
    }
  }
  return true;
}

enum class Passing { text, counted, one_value, fixed_array, none };

// How libtiff's field for the entry takes its value, or none where the field
// is another type or count, or there is none.
Passing passing_of(const TIFFField* field, const ExifEntry& entry) {
  if (field == nullptr || TIFFFieldDataType(field) != entry.type || entry.count == 0) {
    return Passing::none;
  }
  if (entry.type == TIFF_ASCII) {
    // A text of fixed length (GPSDateStamp's 11) is written only at that
    // length: libtiff trims any other on reading it back.
    const int length = TIFFFieldWriteCount(field);
    const std::size_t text = entry.value.find('\0');
    const std::size_t counted = (text == std::string::npos ? entry.value.size() : text) + 1;
    return length > 0 && static_cast<std::size_t>(length) != counted ? Passing::none
                                                                     : Passing::text;
  }
  if (TIFFFieldPassCount(field) != 0) {
    return TIFFFieldSetGetCountSize(field) == 2 && entry.count > 0xFFFF ? Passing::none
                                                                        : Passing::counted;
  }
  const int count = TIFFFieldWriteCount(field);
  if (count == 1 && entry.count == 1) return Passing::one_value;
  if (count > 1 && static_cast<std::uint32_t>(count) == entry.count) return Passing::fixed_array;
  return Passing::none;
}

bool set_one_value(TIFF* tiff, const ExifEntry& entry, const std::string& values) {
  const auto id = static_cast<std::uint32_t>(entry.id);
  switch (entry.type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      return TIFFSetField(tiff, id, static_cast<int>(static_cast<unsigned char>(values[0]))) != 0;
    case TIFF_SBYTE:
      return TIFFSetField(tiff, id, static_cast<int>(static_cast<signed char>(values[0]))) != 0;
    case TIFF_SHORT: {
      std::uint16_t value = 0;
      std::memcpy(&value, values.data(), sizeof value);
      return TIFFSetField(tiff, id, static_cast<int>(value)) != 0;
    }
    case TIFF_SSHORT: {
      std::int16_t value = 0;
      std::memcpy(&value, values.data(), sizeof value);
      return TIFFSetField(tiff, id, static_cast<int>(value)) != 0;
    }
    case TIFF_LONG:
    case TIFF_SLONG: {
      std::uint32_t value = 0;
      std::memcpy(&value, values.data(), sizeof value);
      return TIFFSetField(tiff, id, value) != 0;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE: {
      // Passed as a double, whatever libtiff stores.
      double value = 0;
      if (values.size() == sizeof(double)) {
        std::memcpy(&value, values.data(), sizeof value);
      } else {
        float single = 0;
        std::memcpy(&single, values.data(), sizeof single);
        value = single;
      }
      return TIFFSetField(tiff, id, value) != 0;
    }
    default:
      return false;
  }
}

// Sets the entry as libtiff's field for it takes it; false where it does not.
bool set_entry(TIFF* tiff, const ExifEntry& entry) {
  const TIFFField* field = TIFFFindField(tiff, entry.id, TIFF_ANY);
  const Passing passing = passing_of(field, entry);
  if (passing == Passing::none) return false;
  if (passing == Passing::text) {
    // Up to its first NUL, which ends it.
    const std::string text = entry.value.substr(0, entry.value.find('\0'));
    return TIFFSetField(tiff, entry.id, text.c_str()) != 0;
  }
  std::string values;
  if (!stored_values(field, entry, values)) return false;
  switch (passing) {
    case Passing::counted:
      return (TIFFFieldSetGetCountSize(field) == 2
                  ? TIFFSetField(tiff, entry.id, static_cast<int>(entry.count), values.data())
                  : TIFFSetField(tiff, entry.id, entry.count, values.data())) != 0;
    case Passing::one_value:
      return set_one_value(tiff, entry, values);
    case Passing::fixed_array:
      return TIFFSetField(tiff, entry.id, values.data()) != 0;
    default:
      return false;
  }
}

// A fresh directory of `create`'s fields: libtiff 4.5 makes it without
// freeing the one it replaces, so that one is freed first.
bool start_directory(TIFF* tiff, int (*create)(TIFF*)) {
  TIFFFreeDirectory(tiff);
  return create(tiff) == 0;
}

bool set_entries(TIFF* tiff, const std::vector<ExifEntry>& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [tiff](const ExifEntry& entry) { return set_entry(tiff, entry); });
}

// libtiff over nothing, for asking its directories' fields how they take
// an entry before any file is written.
tmsize_t read_nothing(thandle_t /*handle*/, void* /*buffer*/, tmsize_t /*size*/) { return 0; }
tmsize_t write_nowhere(thandle_t /*handle*/, void* /*buffer*/, tmsize_t size) { return size; }
toff_t seek_nowhere(thandle_t /*handle*/, toff_t offset, int /*whence*/) { return offset; }
int close_nothing(thandle_t /*handle*/) { return 0; }
toff_t size_of_nothing(thandle_t /*handle*/) { return 0; }
int map_nothing(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) { return 0; }
void unmap_nothing(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}
void say_nothing(const char* /*module*/, const char* /*format*/, va_list /*arguments*/) {}

class FieldsOf {
 public:
  FieldsOf() {
    const TiffHandlers silent(say_nothing, say_nothing);
    tiff_ = TIFFClientOpen("", "wm", nullptr, read_nothing, write_nowhere, seek_nowhere,
                           close_nothing, size_of_nothing, map_nothing, unmap_nothing);
  }
  ~FieldsOf() {
    if (tiff_ == nullptr) return;
    const TiffHandlers silent(say_nothing, say_nothing);
    TIFFClose(tiff_);
  }
  FieldsOf(const FieldsOf&) = delete;
  FieldsOf& operator=(const FieldsOf&) = delete;

  // Whether libtiff's fields for the directory `create` makes take each
  // entry as it is; the names of those they do not are added to `refused`.
  std::vector<ExifEntry> taken(int (*create)(TIFF*), std::vector<ExifEntry> entries,
                               std::vector<std::string>& refused) {
    if (tiff_ == nullptr || !start_directory(tiff_, create)) {
      for (const ExifEntry& entry : entries) refused.push_back(entry.name);
      return {};
    }
    std::vector<ExifEntry> kept;
    for (ExifEntry& entry : entries) {
      const TIFFField* field = TIFFFindField(tiff_, entry.id, TIFF_ANY);
      std::string values;
      const Passing passing = passing_of(field, entry);
      if (passing == Passing::text ||
          (passing != Passing::none && stored_values(field, entry, values))) {
        kept.push_back(std::move(entry));
      } else {
        refused.push_back(entry.name.empty() ? std::to_string(entry.id) : entry.name);
      }
    }
    return kept;
  }

 private:
  TIFF* tiff_ = nullptr;
};

void leave_out(std::vector<LeftOutBlock>& left_out, const char* block, const char* because) {
  left_out.push_back(LeftOutBlock{block, because});
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// What a TIFF's EXIF sub-directory must hold, where the source's lacked it
// (a JPEG's need not): the version of EXIF its fields are, libtiff's; the
// Flashpix version, of which there is one; and, its colour space unsaid,
// "uncalibrated".
void add_required_tags(std::vector<ExifEntry>& exif) {
  const auto add = [&exif](std::uint16_t id, std::uint16_t type, std::string value,
                           const char* name) {
    if (entry_with(exif, id) != nullptr) return;
    const std::uint32_t count = type == TIFF_SHORT ? 1 : static_cast<std::uint32_t>(value.size());
    exif.push_back(ExifEntry{id, type, count, std::move(value), name});
  };
  const std::uint16_t uncalibrated = 0xFFFF;
  add(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, "0232", "ExifVersion");
  add(EXIFTAG_FLASHPIXVERSION, TIFF_UNDEFINED, "0100", "FlashPixVersion");
  add(EXIFTAG_COLORSPACE, TIFF_SHORT,
      std::string(reinterpret_cast<const char*>(&uncalibrated), sizeof uncalibrated), "ColorSpace");
  std::sort(exif.begin(), exif.end(),
            [](const ExifEntry& a, const ExifEntry& b) { return a.id < b.id; });
}

}  // namespace

ExifDirectories exif_directories_of(FIBITMAP* image, const ExifSource& source,
                                    std::vector<LeftOutBlock>& left_out) {
  ExifDirectories directories;
  std::vector<ExifEntry> exif = entries_of(image, FIMD_EXIF_EXIF);
  const bool square = source.half_turns || focal_plane_square(exif);
  bool maker_note = FreeImage_GetMetadataCount(FIMD_EXIF_MAKERNOTE, image) != 0;
  bool subject = false;
  bool focal_plane = false;
  bool fractions = false;
  std::vector<ExifEntry> kept;
  for (ExifEntry& entry : exif) {
    if (entry.id == exif_pointer || entry.id == gps_pointer || entry.id == interop_pointer ||
        is_one_of(entry.id, compression_tags)) {
      continue;
    }
    if (entry.id == EXIFTAG_MAKERNOTE) {
      maker_note = true;
    } else if (is_one_of(entry.id, subject_tags)) {
      subject = true;
    } else if (!square && is_one_of(entry.id, focal_plane_tags)) {
      focal_plane = true;
    } else if (source.read_by_libtiff && is_fraction(entry.type)) {
      fractions = true;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  if (maker_note) {
    leave_out(left_out, "maker note", "its offsets point into the file it came from");
  }
  if (subject) {
    leave_out(left_out, "EXIF subject area",
              "it places the subject in the picture before the turn");
  }
  if (focal_plane) {
    leave_out(left_out, "EXIF focal plane resolution",
              "its sensor pixels are not square, and the turn mixes their axes");
  }
  if (fractions) {
    leave_out(left_out, "EXIF fractions", "FreeImage misreads a TIFF's, those below 1 turned over");
  }

  std::vector<ExifEntry> interop;
  bool index = false;
  for (ExifEntry& entry : entries_of(image, FIMD_EXIF_INTEROP)) {
    if (entry.id == interop_index) {
      index = true;
    } else {
      interop.push_back(std::move(entry));
    }
  }
  if (index) leave_out(left_out, "interoperability index", "it names a rule set for JPEG files");

  if (!kept.empty()) add_required_tags(kept);
  std::vector<std::string> refused;
  FieldsOf fields;
  directories.exif = fields.taken(TIFFCreateEXIFDirectory, std::move(kept), refused);
  directories.gps = fields.taken(TIFFCreateGPSDirectory, entries_of(image, FIMD_EXIF_GPS), refused);
  if (!refused.empty()) {
    left_out.push_back(
        LeftOutBlock{"EXIF tags " + joined(refused), "libtiff does not write them as they are"});
  }
  if (directories.exif.empty() && !interop.empty()) {
    leave_out(left_out, "interoperability directory", "no EXIF sub-directory is left to hold it");
  } else {
    directories.interop = std::move(interop);
  }
  return directories;
}

bool write_exif_directories(TIFF* tiff, const ExifDirectories& directories) {
  // Nor does it free the image's codec state: setting no compression ends
  // it, as reading another directory would.
  if (TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 0) return false;
  std::uint64_t interop_at = 0;
  std::uint64_t exif_at = 0;
  std::uint64_t gps_at = 0;
  if (!directories.exif.empty() && !directories.interop.empty()) {
    if (!start_directory(tiff, TIFFCreateEXIFDirectory) ||
        !declare_interop_fields(tiff, directories.interop) ||
        !set_entries(tiff, directories.interop) ||
        TIFFWriteCustomDirectory(tiff, &interop_at) == 0) {
      return false;
    }
  }
  if (!directories.exif.empty()) {
    if (!start_directory(tiff, TIFFCreateEXIFDirectory) || !set_entries(tiff, directories.exif))
      return false;
    if (interop_at != 0) {
      if (!declare_interop_pointer(tiff)) return false;
      const TIFFDataType type = TIFFFieldDataType(TIFFFindField(tiff, interop_pointer, TIFF_ANY));
      const bool set =
          type == TIFF_IFD8 || type == TIFF_LONG8
              ? TIFFSetField(tiff, interop_pointer, interop_at) != 0
              : TIFFSetField(tiff, interop_pointer, static_cast<std::uint32_t>(interop_at)) != 0;
      if (!set) return false;
    }
    if (TIFFWriteCustomDirectory(tiff, &exif_at) == 0) return false;
  }
  if (!directories.gps.empty()) {
    if (!start_directory(tiff, TIFFCreateGPSDirectory) || !set_entries(tiff, directories.gps) ||
        TIFFWriteCustomDirectory(tiff, &gps_at) == 0) {
      return false;
    }
  }
  if (TIFFSetDirectory(tiff, 0) == 0) return false;
  return (exif_at == 0 || TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif_at) != 0) &&
         (gps_at == 0 || TIFFSetField(tiff, TIFFTAG_GPSIFD, gps_at) != 0);
}
