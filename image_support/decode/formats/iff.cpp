// IFF (ILBM and PBM): FreeImage reads no header alone, so the BMHD chunk is
// found here, wherever it stands among the FORM's chunks; the floor is
// weighed against the BODY chunk alone.
#include <algorithm>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

struct IffChunks {
  bool chunky = false;  // a PBM: a byte a pixel, rows of even length
  unsigned char bmhd[20] = {};
  bool has_bmhd = false;
  std::uint64_t body = 0;
  bool has_body = false;
};

// Every chunk of the FORM, to its end or the file's.
bool read_chunks(ImageSource& source, IffChunks& chunks) {
  unsigned char form[12];
  if (!bytes_at(source, 0, form, sizeof form) || !std::equal(form, form + 4, "FORM")) return false;
  chunks.chunky = std::equal(form + 8, form + 12, "PBM ");
  const long long end = std::min(static_cast<long long>(size_of(source)),
                                 8 + static_cast<long long>(big32(form + 4)));
  for (long long at = 12; at + 8 <= end;) {
    unsigned char chunk[8];
    if (!bytes_at(source, at, chunk, sizeof chunk)) break;
    const std::uint32_t length = big32(chunk + 4);
    if (!chunks.has_bmhd && std::equal(chunk, chunk + 4, "BMHD") &&
        bytes_at(source, at + 8, chunks.bmhd, sizeof chunks.bmhd)) {
      chunks.has_bmhd = true;
    }
    if (!chunks.has_body && std::equal(chunk, chunk + 4, "BODY")) {
      chunks.has_body = true;
      chunks.body = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(end - at - 8));
    }
    at += 8 + static_cast<long long>(length) + (length & 1U);
  }
  return chunks.has_bmhd;
}

}  // namespace

bool iff_claim(ImageSource& source, Claim& claim) {
  IffChunks chunks;
  if (!read_chunks(source, chunks)) return false;
  claim.width = big16(chunks.bmhd);
  claim.height = big16(chunks.bmhd + 2);
  const unsigned planes = chunks.bmhd[8];
  claim.bpp = planes <= 8 ? 8 : planes <= 24 ? 24 : 32;
  return true;
}

// Each row of bit planes (or each chunky row), uncompressed, or run-length
// (ByteRun1, PackBits's rule) row by row.
Floor iff_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  IffChunks chunks;
  if (!read_chunks(source, chunks)) return floor;
  // A row holds every plane's row in turn, the mask's too where there is
  // one; FreeImage unpacks it whole, so a run may cross from plane to plane.
  const unsigned planes = chunks.bmhd[8] + (chunks.bmhd[9] == 1 ? 1U : 0U);
  const unsigned packing = chunks.bmhd[10];
  const std::uint64_t rows = claim.height;
  const std::uint64_t row =
      chunks.chunky ? claim.width + (claim.width & 1U) : ceil_div(claim.width, 16) * 2 * planes;
  if (packing == 0) {
    floor.least = times(rows, row);
  } else if (packing == 1) {
    floor.least = times(rows, 2 * ceil_div(row, packbits_run));
  } else {
    return floor;
  }
  floor.data = chunks.has_body ? chunks.body : 0;
  return floor;
}

// The row.
extern const FormatRow lbm_row = {
    .format = FIF_LBM,
    .name = "IFF",
    .claim = our_reader(iff_claim),
    .floor = iff_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
