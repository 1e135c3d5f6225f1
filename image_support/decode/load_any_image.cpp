#include <algorithm>
#include <vector>

#include "format_table.h"
#include "image_support.h"

namespace {

enum class Admission { admitted, refused, unreadable };

// Every read starts from the input's first byte, with the counts of short
// reads started again.
FIBITMAP* load_from_start(FREE_IMAGE_FORMAT format, ImageSource& source, int flags) {
  if (seek_image_source(source, 0, SEEK_SET) != 0) return nullptr;
  forget_short_reads(source);
  FreeImageIO io = image_source_io();
  return FreeImage_LoadFromHandle(format, &io, &source, flags);
}

// Whether the reads of the library's read, which `loaded` an image or not,
// show a file that ends before its image data does.
bool reads_show_a_cut(CutShows cut, const ImageSource& source, bool loaded) {
  switch (cut) {
    case CutShows::short_read:
      return source.short_reads > 0;
    case CutShows::read_at_end:
      return source.empty_reads > 0 || source.short_reads > 1;
    case CutShows::fails_itself:
      return !loaded && source.short_reads > 0;
  }
  return false;
}

CutShows cut_of(const FormatRow& row, ImageSource& source) { return row.cut.of(source); }

// Whether the claim is FreeImage's header-only read: the library is asked,
// as its row says it will answer.
bool claim_from_library(const FormatRow& row) {
  return FreeImage_FIFSupportsNoPixels(row.format) != FALSE || row.claim.reader == nullptr;
}

// Where the library's header-only read would decode the image, the row's
// reader gives the claim instead, so that the full read is the one decode.
bool claim_before_library(const FormatRow& row, ImageSource& source, Claim& claim) {
  if (row.claim.from != ClaimFrom::library_unless_it_decodes) return false;
  forget_short_reads(source);
  return row.claim.reader(source, claim);
}

// The library's image of a header, released once it has been weighed.
struct HeldHeader {
  FIBITMAP* image = nullptr;
  HeldHeader() = default;
  HeldHeader(const HeldHeader&) = delete;
  HeldHeader& operator=(const HeldHeader&) = delete;
  ~HeldHeader() {
    if (image != nullptr) FreeImage_Unload(image);
  }
};

// What the header says, before a byte of pixels is decoded. What the
// library reports of it is said once: the full read says it again.
bool read_claim(const FormatRow& row, bool from_library, ImageSource& source, Claim& claim,
                HeldHeader& header) {
  if (!from_library) {
    forget_short_reads(source);
    return row.claim.reader(source, claim);
  }
  header.image = load_from_start(row.format, source, FIF_LOAD_NOPIXELS);
  if (header.image == nullptr) return false;
  claim.width = FreeImage_GetWidth(header.image);
  claim.height = FreeImage_GetHeight(header.image);
  claim.bpp = FreeImage_GetBPP(header.image);
  // The library's header may be a frame of a larger picture, which the
  // row's reader then claims.
  return row.claim.reader == nullptr || row.claim.from == ClaimFrom::library_unless_it_decodes ||
         row.claim.reader(source, claim);
}

// Whether `floor` fits what the file holds, and its scans are a photograph's;
// where not, the admission says why.
// `size` is the form shown's, which the floor is of; the refusal says what
// the file itself holds.
bool fits(const Floor& floor, const Claim& claim, std::uint64_t size, const ImageSource& source,
          RefusedClaim& refusal) {
  if (floor.scans > most_jpeg_scans) {
    refusal.scans = floor.scans;
    return false;
  }
  const std::uint64_t held = floor.data == Floor::whole_file ? size : std::min(floor.data, size);
  if (floor.least <= held) return true;
  refusal.too_small = true;
  const long long own = own_image_source_size(source);
  refusal.holds = own < 0 ? size : static_cast<std::uint64_t>(own);
  // Said as the data's own size only where the whole file would have held it.
  refusal.data_apart = floor.least <= size;
  refusal.image_data = held;
  refusal.width = claim.width;
  refusal.height = claim.height;
  refusal.bpp = claim.bpp;
  return false;
}

bool admitted(const Claim& claim, FIBITMAP* header, std::uint64_t decoding,
              const LoadAdmission& admission, RefusedClaim& refusal) {
  refusal.width = claim.width;
  refusal.height = claim.height;
  refusal.bpp = claim.bpp;
  WeighedClaim weighed;
  weighed.width = claim.width;
  weighed.height = claim.height;
  weighed.bpp = claim.bpp;
  weighed.header = header;
  weighed.decoding = decoding;
  return admission.admit(weighed, admission.context);
}

// The memory `row`'s decoder takes beside an image of `claim`.
std::uint64_t decoding_of(const FormatRow& row, ImageSource& source, const Claim& claim) {
  return row.decoding ? row.decoding(source, claim) : 0;
}

// Every image inside the file, each weighed against the bytes that hold it
// and against memory, before the library reads a header: its header-only
// read of a JPEG, alone or inside, decodes every scan of a progressive one.
bool images_inside_fit(const FormatRow& row, ImageSource& source, std::uint64_t size,
                       const LoadAdmission& admission, RefusedClaim& refusal) {
  std::vector<EmbeddedImage> inside;
  if (row.embedded) row.embedded(source, inside);
  return std::all_of(inside.begin(), inside.end(), [&](const EmbeddedImage& image) {
    return fits(image.floor, image.claim, size, source, refusal) &&
           admitted(image.claim, nullptr, decoding_of(row, source, image.claim), admission,
                    refusal);
  });
}

Admission read_header(const FormatRow& row, ImageSource& source, const LoadAdmission& admission,
                      LoadVerdict& verdict) {
  // What the library would misread may be what it fails on, header and all.
  if (row.misread) {
    verdict.misread = row.misread(source);
    if (verdict.misread != nullptr) return Admission::unreadable;
  }
  RefusedClaim& refusal = verdict.claim;
  const long long size_or_not = image_source_size(source);
  const std::uint64_t size =
      size_or_not < 0 ? Floor::whole_file : static_cast<std::uint64_t>(size_or_not);
  if (!images_inside_fit(row, source, size, admission, refusal)) {
    refusal.refused = true;
    return Admission::refused;
  }
  HeldLibraryMessages held;
  Claim claim;
  HeldHeader header;
  const bool ours_first = claim_before_library(row, source, claim);
  const bool from_library = !ours_first && claim_from_library(row);
  if (!ours_first && !read_claim(row, from_library, source, claim, header)) {
    // The library's messages of a header it could not read are all there is.
    if (from_library) {
      verdict.ends_early = reads_show_a_cut(cut_of(row, source), source, false);
      verdict.damaged = !verdict.ends_early && library_said_any(row.words.damage());
    } else {
      verdict.ends_early = source.short_reads > 0;
    }
    return Admission::unreadable;
  }
  const Floor floor = row.floor ? row.floor(source, claim) : Floor{};
  if (!fits(floor, claim, size, source, refusal)) {
    refusal.refused = true;
    return Admission::refused;
  }
  // Data walked past the end: the reader would not have noticed.
  if (floor.ends > size) {
    verdict.ends_early = true;
    return Admission::unreadable;
  }
  refusal.refused =
      !admitted(claim, header.image, decoding_of(row, source, claim), admission, refusal);
  if (refusal.refused) return Admission::refused;
  held.drop();
  return Admission::admitted;
}

// The formats FreeImage knows by their name alone: their readers look at no
// signature (InitG3, InitPCD and InitWBMP set no validate procedure, and
// CUT's says no to every file). Any other found by the name alone was
// looked for in the content, and is not there.
bool known_by_name_alone(FREE_IMAGE_FORMAT format) {
  return format == FIF_CUT || format == FIF_FAXG3 || format == FIF_PCD || format == FIF_WBMP;
}

// A file the library could not read, of a format its name alone gave, is
// told for what it is: not one the library knows by its first bytes. What
// else the loader found of it (a cut, damage) is of a format it is not.
void tell_unlike_its_format(LoadVerdict& verdict) {
  if (verdict.claim.refused || verdict.misread != nullptr) return;
  verdict.unlike_its_format = true;
  verdict.ends_early = false;
  verdict.damaged = false;
}

}  // namespace

LoadedImage load_any_image(ImageSource& source, const char* name, int flags,
                           const LoadAdmission* admission) {
  LoadedImage loaded;
  LoadVerdict& verdict = loaded.verdict;
  // The content decides; the name is only a fallback for formats that carry
  // no recognisable signature.
  FreeImageIO io = image_source_io();
  if (seek_image_source(source, 0, SEEK_SET) != 0) return loaded;
  if (image_source_size(source) == 0) {
    verdict.empty = true;
    return loaded;
  }
  FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, &source, 0);
  const bool by_content = format != FIF_UNKNOWN;
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(name);
  const bool by_name = !by_content && format != FIF_UNKNOWN;
  if (format == FIF_UNKNOWN) format = format_of_form(source, name);
  const FormatRow* row =
      format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format) ? nullptr : format_row(format);
  if (row == nullptr) {
    verdict.unread_format = true;
    return loaded;
  }
  loaded.format = format;
  const auto not_loaded = [&]() {
    if (by_name && !known_by_name_alone(format)) tell_unlike_its_format(verdict);
    return loaded;
  };
  // Before the library reads a byte: its header-only read reads metadata too.
  if (row->conceal) row->conceal(source, verdict);
  if (verdict.misread != nullptr) return loaded;
  if (admission != nullptr && admission->admit != nullptr &&
      read_header(*row, source, *admission, verdict) != Admission::admitted) {
    return not_loaded();
  }
  const bool pixels = (flags & FIF_LOAD_NOPIXELS) == 0;
  const CutShows cut = cut_of(*row, source);
  forget_library_messages();
  FIBITMAP* image = load_from_start(format, source, flags);
  if (!pixels) {
    loaded.image = image;
    return loaded;
  }
  const bool whole = image != nullptr;
  verdict.ends_early =
      reads_show_a_cut(cut, source, whole) || (whole && library_said_any(row->words.ended()));
  // Damage the library stopped at is said as much as damage it decoded.
  verdict.damaged = !verdict.ends_early && library_said_any(row->words.damage());
  if (verdict.ends_early || verdict.damaged) {
    if (image != nullptr) FreeImage_Unload(image);
    return not_loaded();
  }
  loaded.image = image != nullptr && row->mend ? row->mend(source, image, verdict) : image;
  if (loaded.image == nullptr) return not_loaded();
  if (row->pages) verdict.pages = row->pages(source);
  return loaded;
}
