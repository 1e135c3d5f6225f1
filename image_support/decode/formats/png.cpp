// PNG and its families. A PNG's floor is weighed against its IDAT chunks
// alone. FreeImage's MNG reader decodes the first PNG or JNG stream inside
// the MNG, whatever the MHDR says of the frame, so that stream's header is
// the claim; a JNG's JPEG, in its JDAT chunks, has a claim of its own.
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"
#include "png_chunks.h"

namespace {

constexpr long long signature_size = 8;

// FreeImage's depth for a PNG's bit depth and colour type.
unsigned png_bpp(unsigned depth, unsigned colour) {
  switch (colour) {
    case 2:
      return 3 * depth;
    case 4:
      return depth == 16 ? 64 : 32;  // grey and alpha become RGBA
    case 6:
      return 4 * depth;
    default:
      return depth;
  }
}

// The IDAT bytes of the stream whose IHDR chunk is at `at`, to its IEND.
std::uint64_t idat_bytes(ImageSource& source, long long at) {
  const auto end = static_cast<long long>(size_of(source));
  std::uint64_t held = 0;
  for (const PngChunk& chunk : PngChunks(source, at)) {
    if (chunk.is("IEND")) break;
    if (chunk.is("IDAT")) {
      held += std::min<std::uint64_t>(chunk.length, static_cast<std::uint64_t>(end - chunk.data()));
    }
  }
  return held;
}

// The first PNG (IHDR) or JNG (JHDR) stream of an MNG.
bool first_stream(ImageSource& source, PngChunk& stream) {
  for (const PngChunk& chunk : PngChunks(source)) {
    if (chunk.is("IHDR") || chunk.is("JHDR")) {
      stream = chunk;
      return true;
    }
    if (chunk.is("MEND")) return false;
  }
  return false;
}

// The most libpng's reader inflates for a chunk, by default: more than any
// RGB or grey profile holds, which a PNG may carry. The rotation's budget
// leaves room for the copies of one so large that the file's own bytes do
// not account for.
constexpr std::uint64_t most_profile_bytes = 8000000;
// The least a profile can be: its header and its tag count.
constexpr std::uint64_t least_profile_bytes = 132;

// The iCCP chunk, which stands before the palette and the image data.
bool iccp_chunk(ImageSource& source, long long& at, std::uint32_t& length) {
  const auto end = static_cast<long long>(size_of(source));
  for (const PngChunk& chunk : PngChunks(source)) {
    if (chunk.is("iCCP")) {
      at = chunk.at;
      length = chunk.length;
      return chunk.next() <= end;
    }
    if (chunk.is("PLTE") || chunk.is("IDAT") || chunk.is("IEND")) return false;
  }
  return false;
}

// Inflates the profile of the iCCP chunk at `at`, of `length` bytes, into
// `out`, which has room for `room` bytes; with no `out`, only counts the
// bytes. The profile's size, or 0 where the chunk's CRC is wrong, its
// stream is broken or ends past `room` or the limit.
std::uint64_t inflate_profile(ImageSource& source, long long at, std::uint32_t length,
                              unsigned char* out, std::uint64_t room) {
  // A name of 1 to 79 bytes, its terminating zero, the method (0, deflate).
  unsigned char head[81];
  const std::size_t head_size = std::min<std::size_t>(sizeof head, length);
  if (!bytes_at(source, at + 8, head, head_size)) return 0;
  const auto* zero = std::find(head, head + head_size, '\0');
  const auto name_size = static_cast<std::size_t>(zero - head);
  if (name_size < 1 || name_size > 79 || name_size + 2 > head_size || zero[1] != 0) return 0;
  const std::uint32_t compressed_at = static_cast<std::uint32_t>(name_size) + 2;

  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, inflateEnd);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>("iCCP"), 4);
  unsigned char piece[16 * 1024];
  unsigned char scratch[16 * 1024];
  const std::uint64_t most = std::min(room, most_profile_bytes);
  std::uint64_t inflated = 0;
  int status = Z_OK;
  for (std::uint32_t done = 0; done < length;) {
    const auto size = static_cast<uInt>(std::min<std::uint32_t>(sizeof piece, length - done));
    if (!bytes_at(source, at + 8 + done, piece, size)) return 0;
    crc = crc32(crc, piece, size);
    const uInt skipped = done >= compressed_at ? 0 : std::min(size, compressed_at - done);
    done += size;
    stream.next_in = piece + skipped;
    stream.avail_in = size - skipped;
    while (status == Z_OK && stream.avail_in > 0) {
      // Never more room than the limit leaves, and one byte past it to
      // tell a longer stream.
      const std::uint64_t left = most - inflated + 1;
      unsigned char* into = out != nullptr && left > 1 ? out + inflated : scratch;
      const uInt space = out != nullptr && left > 1
                             ? static_cast<uInt>(std::min<std::uint64_t>(left - 1, 1U << 30))
                             : static_cast<uInt>(std::min<std::uint64_t>(left, sizeof scratch));
      stream.next_out = into;
      stream.avail_out = space;
      status = inflate(&stream, Z_NO_FLUSH);
      inflated += space - stream.avail_out;
      if (inflated > most || (status != Z_OK && status != Z_STREAM_END)) return 0;
    }
  }
  unsigned char stored[4];
  if (status != Z_STREAM_END || !bytes_at(source, at + 8 + length, stored, sizeof stored) ||
      big32(stored) != crc) {
    return 0;
  }
  return inflated;
}

}  // namespace

std::uint64_t png_filtered_bytes(const unsigned char* ihdr) {
  const std::uint64_t width = big32(ihdr);
  const std::uint64_t height = big32(ihdr + 4);
  static const unsigned channels_of[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned channels = ihdr[9] < 7 ? channels_of[ihdr[9]] : 0;
  return times(ceil_div(times(width, std::uint64_t{ihdr[8]} * channels), 8) + 1, height);
}

Floor png_floor(ImageSource& source, const Claim& /*claim*/) {
  unsigned char ihdr[13];
  Floor floor;
  if (!bytes_at(source, signature_size + 8, ihdr, sizeof ihdr)) return floor;
  floor.least = png_filtered_bytes(ihdr) / deflate_best;
  floor.data = idat_bytes(source, signature_size);
  return floor;
}

bool mng_claim(ImageSource& source, Claim& claim) {
  PngChunk stream;
  unsigned char header[13];
  if (!first_stream(source, stream) || !bytes_at(source, stream.data(), header, sizeof header)) {
    return false;
  }
  claim.width = big32(header);
  claim.height = big32(header + 4);
  if (stream.is("IHDR")) {
    claim.bpp = png_bpp(header[8], header[9]);
  } else {
    claim.bpp = header[8] == 8 ? 8 : header[8] == 10 ? 24 : 32;  // grey, colour, with alpha
  }
  return true;
}

Floor mng_floor(ImageSource& source, const Claim& /*claim*/) {
  PngChunk stream;
  unsigned char ihdr[13];
  Floor floor;
  // A JNG stream's JPEG is weighed by the JPEG reader's own means, not here.
  if (!first_stream(source, stream) || !stream.is("IHDR") ||
      !bytes_at(source, stream.data(), ihdr, sizeof ihdr)) {
    return floor;
  }
  floor.least = png_filtered_bytes(ihdr) / deflate_best;
  floor.data = idat_bytes(source, stream.at);
  return floor;
}

// The JPEG in a JNG's JDAT chunks, which FreeImage joins into one stream up
// to the IEND: its frame is near its start, in the first; its scans are
// counted over them all. In an MNG, the JNG stream FreeImage decodes first.
void jng_embedded(ImageSource& source, std::vector<EmbeddedImage>& images) {
  const auto end = static_cast<long long>(size_of(source));
  std::vector<StreamPiece> pieces;
  for (const PngChunk& chunk : PngChunks(source)) {
    if (chunk.is("IEND") || chunk.is("IHDR")) break;
    if (chunk.is("JDAT")) {
      pieces.push_back(
          {chunk.data(),
           std::min(end, chunk.data() + static_cast<long long>(chunk.length)) - chunk.data()});
    }
  }
  if (pieces.empty()) return;
  EmbeddedImage jpeg;
  if (!jpeg_stream(source, pieces[0].offset, pieces[0].offset + pieces[0].length, jpeg)) return;
  // Its scans run on in further JDAT chunks: no floor, only the claim and the count.
  jpeg.floor = Floor{};
  jpeg.floor.scans = jpeg_scans(source, pieces);
  images.push_back(jpeg);
}

bool jng_claim(ImageSource& source, Claim& claim) {
  // FreeImage joins the JDAT chunks up to IEND into one JPEG stream, whose
  // header is the claim; its header and first scan's lie in the first.
  const auto end = static_cast<long long>(size_of(source));
  long long first_jdat = -1;
  std::uint32_t first_length = 0;
  for (const PngChunk& chunk : PngChunks(source)) {
    // A chunk past the end, or a header of another length, FreeImage refuses.
    if (chunk.next() > end || (chunk.is("JHDR") && chunk.length != 16)) return false;
    if (chunk.is("JDAT") && first_jdat < 0) {
      first_jdat = chunk.data();
      first_length = chunk.length;
    }
    if (chunk.is("IEND")) {
      return first_jdat >= 0 &&
             jpeg_decoding_claim(source, first_jdat, first_jdat + first_length, claim);
    }
  }
  return false;
}

bool png_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  // FreeImage applies a gAMA chunk to the samples, for a display of gamma
  // 2.2 (128 of a linear file becomes 186), where the samples are the
  // picture: the chunk, which comes before the image data, is not shown.
  for (const PngChunk& chunk : PngChunks(source)) {
    if (chunk.is("IDAT") || chunk.is("IEND")) break;
    if (chunk.is("gAMA") && chunk.length == 4) {
      return splice_image_source(source, chunk.at, chunk.next() - chunk.at, nullptr, 0);
    }
  }
  return false;
}

namespace {

// FreeImage widens grey of 1, 2 or 4 bits with a tRNS chunk to 8 bits, but
// marks the chunk's level unwidened as transparent (level 15 of 4-bit grey
// where its white is now 255), and one beyond the depth too, which the
// chunk cannot mean: the transparent level as the widened samples hold it,
// or none.
void mend_grey_transparency(ImageSource& source, FIBITMAP* image) {
  unsigned char ihdr[13];
  if (!bytes_at(source, signature_size + 8, ihdr, sizeof ihdr)) return;
  const unsigned depth = ihdr[8];
  if (ihdr[9] != 0 || depth >= 8 || FreeImage_GetBPP(image) != 8) return;
  for (const PngChunk& chunk : PngChunks(source)) {
    if (chunk.is("IDAT") || chunk.is("IEND")) return;
    if (!chunk.is("tRNS")) continue;
    unsigned char level[2];
    if (chunk.length != 2 || !bytes_at(source, chunk.data(), level, sizeof level)) return;
    const unsigned most = (1U << depth) - 1;
    const unsigned transparent = big16(level);
    BYTE table[256];
    std::fill(table, table + 256, BYTE{255});
    if (transparent <= most) table[std::size_t{transparent} * (255 / most)] = 0;
    FreeImage_SetTransparencyTable(image, table, 256);
    return;
  }
}

}  // namespace

FIBITMAP* png_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  mend_grey_transparency(source, image);
  long long at = 0;
  std::uint32_t length = 0;
  if (!iccp_chunk(source, at, length)) return image;
  // A FreeImage that reads the chunk gives its own.
  const FIICCPROFILE* had = FreeImage_GetICCProfile(image);
  if (had != nullptr && had->size > 0) return image;
  const std::uint64_t size = inflate_profile(source, at, length, nullptr, most_profile_bytes);
  if (size < least_profile_bytes) return image;
  const std::unique_ptr<unsigned char[]> profile(new (std::nothrow) unsigned char[size]);
  if (profile == nullptr || inflate_profile(source, at, length, profile.get(), size) != size) {
    return image;
  }
  // As libpng, which drops a profile whose header gives another size.
  if (big32(profile.get()) != size) return image;
  FreeImage_CreateICCProfile(image, profile.get(), static_cast<long>(size));
  return image;
}

// libpng's copy while it decodes, then the tool's, the image's and the
// result's, of which three are held at once.
std::uint64_t png_decoding(ImageSource& source, const Claim& /*claim*/) {
  long long at = 0;
  std::uint32_t length = 0;
  if (!iccp_chunk(source, at, length)) return 0;
  return times(3, inflate_profile(source, at, length, nullptr, most_profile_bytes));
}

// An animated PNG's frames: the image FreeImage reads is the first where a
// frame's control chunk comes before it, and else a still image beside them.
PageCount png_frames(ImageSource& source) {
  PageCount images;
  bool framed = false;
  for (const PngChunk& chunk : PngChunks(source)) {
    if (chunk.is("IDAT")) break;
    unsigned char count[4];
    if (chunk.is("acTL") && chunk.length >= 8 && bytes_at(source, chunk.data(), count, 4)) {
      images.count = big32(count);
    }
    framed = framed || chunk.is("fcTL");
  }
  if (images.count == 0) return {};
  if (framed) return {images.count, "frames"};
  return {images.count + 1, "images"};
}

// The PNG and JNG images an MNG holds, of which FreeImage reads the first.
PageCount mng_images(ImageSource& source) {
  PageCount images;
  for (const PngChunk& chunk : PngChunks(source)) {
    if (chunk.is("IHDR") || chunk.is("JHDR")) ++images.count;
  }
  return images;
}

// The rows.
extern const FormatRow jng_row = {
    .format = FIF_JNG,
    .name = "JNG",
    .claim = library_unless_it_decodes(jng_claim),
    .floor =
        no_hook("its JPEG's scans may run over several JDAT chunks; the JPEG's claim is weighed"),
    .embedded = jng_embedded,
    .cut = CutShows::fails_itself,
    .words = {jpeg_ended_words, jpeg_damage_words},
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = jng_decoding,
    .pages = no_hook(one_image),
};

extern const FormatRow mng_row = {
    .format = FIF_MNG,
    .name = "MNG",
    .claim = our_reader(mng_claim),
    .floor = mng_floor,
    .embedded = jng_embedded,
    .cut = CutShows::fails_itself,
    .words = {jpeg_ended_words, jpeg_damage_words},
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook("libpng inflates a row at a time; a JNG inside is weighed as JNG's"),
    .pages = mng_images,
};

extern const FormatRow png_row = {
    .format = FIF_PNG,
    .name = "PNG",
    .claim = library_header(),
    .floor = png_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::fails_itself,
    .words = no_hook(fails_and_says),
    // Not metadata: the gAMA chunk, which FreeImage would apply to the samples.
    .conceal = png_conceal,
    .misread = no_hook(mended_after),
    .mend = png_mend,
    // libpng inflates the image a row at a time; its colour profile whole.
    .decoding = png_decoding,
    .pages = png_frames,
};
