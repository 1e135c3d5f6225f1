// TIFF, read through libtiff over the same input. The floor is weighed
// against the strips' or tiles' own bytes: each strip or tile is decoded
// whole, so a tile larger than the image costs its full size, and a tile
// byte count shared by every tile counts once for each.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"
#include "image_support.h"
#include "photoshop_resources.h"
#include "quiet_tiff.h"
#include "tiff_entries.h"
#include "tiff_reading.h"

namespace {

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  std::uint32_t piece_width = 0;  // a tile's, or the image's for strips
  std::uint32_t piece_height = 0;
  std::uint64_t pieces = 0;
};

Layout layout_of(TIFF* tiff) {
  Layout layout;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
  layout.tiled = TIFFIsTiled(tiff) != 0;
  if (layout.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.piece_width);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.piece_height);
    layout.pieces = TIFFNumberOfTiles(tiff);
  } else {
    layout.piece_width = layout.width;
    layout.piece_height = layout.height;
    layout.pieces = TIFFNumberOfStrips(tiff);
  }
  return layout;
}

// What the decoder makes of every strip or tile: whole tiles, strips to
// the image's last row, with chroma subsampling counted as libtiff does.
std::uint64_t decoded_bytes(TIFF* tiff, const Layout& layout) {
  if (layout.tiled) return times(layout.pieces, static_cast<std::uint64_t>(TIFFTileSize64(tiff)));
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  const std::uint64_t plane = TIFFVStripSize64(tiff, layout.height);
  return planar == PLANARCONFIG_SEPARATE ? times(plane, layout.samples) : plane;
}

// The bytes the strips or tiles hold within the file.
std::uint64_t piece_bytes(TIFF* tiff, const Layout& layout, std::uint64_t file_size) {
  std::uint64_t held = 0;
  for (std::uint64_t piece = 0; piece < layout.pieces; ++piece) {
    int failed = 0;
    const auto strile = static_cast<std::uint32_t>(piece);
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, strile, &failed);
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tiff, strile, &failed);
    if (failed != 0) return Floor::whole_file;
    if (offset < file_size) held += std::min(count, file_size - offset);
  }
  return held;
}

const char* signed_samples(unsigned bits) {
  static char words[64];
  std::snprintf(words, sizeof words, "FreeImage misreads %u-bit signed samples", bits);
  return words;
}

// The most scans of the JPEG streams libtiff hands libjpeg: each strip or
// tile of new-style JPEG is one; old-style JPEG may keep a whole stream at
// its JPEGInterchangeFormat, or one in each strip.
std::uint64_t most_scans(ImageSource& source, TIFF* tiff, const Layout& layout,
                         std::uint64_t file_size) {
  std::uint64_t most = 0;
  const auto count = [&](std::uint64_t offset, std::uint64_t length) {
    if (offset >= file_size) return;
    const auto held = static_cast<long long>(std::min(length, file_size - offset));
    most = std::max(most, jpeg_scans(source, {{static_cast<long long>(offset), held}}));
  };
  for (std::uint64_t piece = 0; piece < layout.pieces; ++piece) {
    int failed = 0;
    const auto strile = static_cast<std::uint32_t>(piece);
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, strile, &failed);
    const std::uint64_t length = TIFFGetStrileByteCountWithErr(tiff, strile, &failed);
    if (failed != 0) break;
    count(offset, length);
  }
  std::uint64_t interchange = 0;
  std::uint64_t interchange_length = 0;
  if (layout.compression == COMPRESSION_OJPEG &&
      TIFFGetField(tiff, TIFFTAG_JPEGIFOFFSET, &interchange) == 1) {
    if (TIFFGetField(tiff, TIFFTAG_JPEGIFBYTECOUNT, &interchange_length) != 1) {
      interchange_length = file_size;
    }
    count(interchange, interchange_length);
  }
  return most;
}

// The strips' or tiles' floor, over their own bytes in a file of `file_size`.
Floor floor_of(ImageSource& source, TIFF* tiff, std::uint64_t file_size) {
  Floor floor;
  const Layout layout = layout_of(tiff);
  const std::uint64_t decoded = decoded_bytes(tiff, layout);
  const std::uint64_t rows =
      layout.tiled ? times(layout.pieces, layout.piece_height) : layout.height;
  switch (layout.compression) {
    case COMPRESSION_NONE:
      floor.least = decoded;
      break;
    case COMPRESSION_PACKBITS:
      floor.least = times(decoded, 2) / packbits_run;
      break;
    case COMPRESSION_LZW:
      floor.least = decoded / tiff_lzw_best;
      break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      floor.least = decoded / deflate_best;
      break;
    case COMPRESSION_ZSTD:
      floor.least = decoded / zstd_best;
      break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: {
      // Every row takes at least one bit (a G4 row like the one above it);
      // a row coded by itself, as runs, at least a bit for each
      // fax_run_bit pixels across.
      std::uint32_t group3 = 0;
      if (layout.compression == COMPRESSION_CCITTFAX3) {
        TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &group3);
      }
      const bool runs_alone =
          layout.compression == COMPRESSION_CCITTRLE ||
          layout.compression == COMPRESSION_CCITTRLEW ||
          (layout.compression == COMPRESSION_CCITTFAX3 && (group3 & GROUP3OPT_2DENCODING) == 0);
      floor.least = runs_alone ? times(rows, layout.piece_width / fax_run_bit) / 8 : rows / 8;
      break;
    }
    case COMPRESSION_JPEG: {
      // A bit a block of the component with the fewest: chroma may be
      // subsampled by up to 4 each way.
      const std::uint64_t piece_count = layout.tiled ? layout.pieces : 1;
      const std::uint64_t blocks =
          times(ceil_div(layout.piece_width, 8), ceil_div(layout.piece_height, 8));
      floor.least = times(piece_count, blocks / 16) / 8;
      floor.scans = most_scans(source, tiff, layout, file_size);
      break;
    }
    case COMPRESSION_OJPEG:
      floor.scans = most_scans(source, tiff, layout, file_size);
      return floor;
    default:
      // LZMA, JBIG, LERC, WebP and the rest: no floor worked out here.
      return floor;
  }
  floor.data = piece_bytes(tiff, layout, file_size);
  return floor;
}

}  // namespace

Floor tiff_floor(ImageSource& source, const Claim& /*claim*/) {
  const QuietTiff file(source);
  return file.get() != nullptr ? floor_of(source, file.get(), size_of(source)) : Floor{};
}

// A tile larger than the image is decoded whole, into a buffer of its size:
// it is weighed as a claim of its own, with the strips' and tiles' floor.
// The image made of a form of another size or depth shown FreeImage in
// place of the file's (tiff_shown_form) is weighed first, as the file's
// header claims it, so that a refusal names the file's own claim.
void tiff_embedded(ImageSource& source, std::vector<EmbeddedImage>& images) {
  const QuietTiff file(source);
  TIFF* tiff = file.get();
  if (tiff == nullptr) return;
  const Layout layout = layout_of(tiff);
  const QuietTiff stored(source, true);
  if (stored.get() != nullptr) {
    const TiffShownForm::Kind kind = tiff_shown_form(stored.get()).kind;
    if (kind != TiffShownForm::none && kind != TiffShownForm::lab_as_rgb &&
        kind != TiffShownForm::samples_stated) {
      const Layout own = layout_of(stored.get());
      EmbeddedImage meant;
      meant.claim.width = own.width;
      meant.claim.height = own.height;
      meant.claim.bpp = std::min(128U, unsigned{own.bits} * own.samples);
      meant.floor = floor_of(source, tiff, size_of(source));
      images.push_back(meant);
    }
  }
  if (!layout.tiled ||
      (layout.piece_width <= layout.width && layout.piece_height <= layout.height)) {
    return;
  }
  EmbeddedImage tile;
  tile.claim.width = layout.piece_width;
  tile.claim.height = layout.piece_height;
  tile.claim.bpp = std::min(128U, unsigned{layout.bits} * layout.samples);
  tile.floor = floor_of(source, tiff, size_of(source));
  images.push_back(tile);
}

namespace {

// The colour samples a pixel of each kind holds, and the kind's name.
struct ColourKind {
  unsigned samples;
  const char* name;
};

ColourKind colour_kind(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return {1, "grey"};
    case PHOTOMETRIC_PALETTE:
      return {1, "palette"};
    case PHOTOMETRIC_RGB:
      return {3, "RGB"};
    case PHOTOMETRIC_SEPARATED:
      return {4, "CMYK"};
    case PHOTOMETRIC_YCBCR:
      return {3, "YCbCr"};
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return {3, "L*a*b*"};
    default:
      return {0, nullptr};
  }
}

// Whether FreeImage takes samples of this depth, as its TIFF reader checks
// them before it reads anything: the pixel's bits first, then the sample's.
bool freeimage_takes_depth(std::uint16_t photometric, unsigned bits, unsigned samples) {
  switch (bits * samples) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64:
    case 96:
    case 128:
      break;
    default:
      return false;
  }
  const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  switch (bits) {
    case 1:
    case 4:
      return grey || photometric == PHOTOMETRIC_PALETTE;
    case 8:
      return true;
    case 16:
      return photometric != PHOTOMETRIC_PALETTE;
    case 32:
      // As FreeImage groups it: RGB of three samples, or any kind of four.
      return grey || photometric == PHOTOMETRIC_LOGLUV ||
             (photometric == PHOTOMETRIC_RGB && samples == 3) || samples == 4;
    case 64:
    case 128:
      return photometric == PHOTOMETRIC_MINISBLACK;
    default:
      return false;
  }
}

// "FreeImage reads no 2-bit grey", "... no 8-bit CMYK with 1 extra sample",
// of a kind of known colour.
const char* depth_declined(const ColourKind& kind, unsigned bits, unsigned samples) {
  static char words[96];
  if (samples > kind.samples) {
    const unsigned extra = samples - kind.samples;
    std::snprintf(words, sizeof words, "FreeImage reads no %u-bit %s with %u extra sample%s", bits,
                  kind.name, extra, extra == 1 ? "" : "s");
  } else {
    std::snprintf(words, sizeof words, "FreeImage reads no %u-bit %s", bits, kind.name);
  }
  return words;
}

// What FreeImage's reader declines of a kind, where its own words would be
// all a run could say (its "Unable to handle this format"): null where it
// takes it.
const char* declined(TIFF* tiff) {
  // FreeImage's own assumption where the tag is missing.
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  // A kind of no known colour is damage more likely than a kind: what
  // FreeImage makes of it says more.
  const ColourKind kind = colour_kind(photometric);
  if (kind.name == nullptr) return nullptr;
  if (!freeimage_takes_depth(photometric, bits, samples))
    return depth_declined(kind, bits, samples);
  // Without the tag, FreeImage's choice of reader takes 8-bit grey or a
  // palette for one with alpha: it reads a byte past its strip, and makes
  // each level's alpha the next pixel's value (tiff_conceal shows the tag
  // where it can).
  std::uint16_t stated = 0;
  if (bits == 8 && TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &stated) != 1) {
    if (format == SAMPLEFORMAT_INT) return signed_samples(bits);
    if (photometric == PHOTOMETRIC_PALETTE) {
      return "FreeImage misreads a palette with no SamplesPerPixel tag";
    }
    if (kind.samples == 1) {
      return "FreeImage misreads 8-bit grey with no SamplesPerPixel tag";
    }
  }
  // It keeps integer samples of 32 bits beside others in a bitmap of at
  // most 32 bits a pixel, which it cannot allocate.
  if (bits == 32 && samples >= 3 && format == SAMPLEFORMAT_UINT &&
      photometric != PHOTOMETRIC_LOGLUV) {
    return "FreeImage reads no 32-bit integer colour samples";
  }
  // libtiff's fax decoder counts each row's runs in 32 bits, twice over
  // where rows are coded against the row above (tiff_decoding): a row too
  // wide for that it does not decode, after FreeImage has allocated the
  // image and a strip.
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t group3 = 0;
  std::uint32_t width = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &group3);
  if (TIFFIsTiled(tiff) != 0) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &width);
  } else {
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  }
  const bool two_rows = compression == COMPRESSION_CCITTFAX4 ||
                        (compression == COMPRESSION_CCITTFAX3 && (group3 & GROUP3OPT_2DENCODING));
  const bool fax = two_rows || compression == COMPRESSION_CCITTFAX3 ||
                   compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW;
  if (fax && ceil_div(std::uint64_t{width} + 1, 32) * 32 * (two_rows ? 4 : 2) > 0xFFFFFFFFULL) {
    static char words[80];
    std::snprintf(words, sizeof words, "libtiff decodes no fax rows of %u pixels", width);
    return words;
  }
  // Tiles it reads contiguous only; YCbCr and L*a*b* go through libtiff's
  // RGBA reading, which takes either.
  const bool through_rgba = photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_CIELAB ||
                            photometric == PHOTOMETRIC_ICCLAB || photometric == PHOTOMETRIC_ITULAB;
  if (TIFFIsTiled(tiff) != 0 && planar == PLANARCONFIG_SEPARATE && !through_rgba) {
    return "FreeImage reads no tiled TIFF of separate planes";
  }
  return nullptr;
}

}  // namespace

// Kinds FreeImage would misread or fail on, told from the directory alone:
// half floats it takes for 16-bit colour, and signed RGB for unsigned (or
// it fails to allocate it); depths and layouts it declines, said in words
// of ours. Grey's signed samples are told after the read, by what FreeImage
// made of them.
const char* tiff_misread(ImageSource& source) {
  forget_short_reads(source);
  const QuietTiff file(source);
  TIFF* tiff = file.get();
  // A directory cut short is the library's to tell, as a cut file.
  if (tiff == nullptr || source.short_reads > 0) return nullptr;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t bits = 1;
  std::uint16_t photometric = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  const bool rgb =
      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 && photometric == PHOTOMETRIC_RGB;
  if (format == SAMPLEFORMAT_IEEEFP && bits == 16) return "FreeImage misreads 16-bit float samples";
  if (format == SAMPLEFORMAT_INT && rgb) return signed_samples(bits);
  return declined(tiff);
}

namespace {

// The thumbnail resources among the Photoshop resources at `offset`, which
// FreeImage decodes where the file holds no other thumbnail, shown with an
// ID it passes over.
void hide_photoshop_thumbnails(ImageSource& source, LoadVerdict& verdict, long long offset,
                               const std::vector<unsigned char>& block) {
  static const unsigned char unknown_id[] = {0, 0};
  for (const std::size_t id_at : photoshop_thumbnails(block).ids) {
    if (!hide_thumbnail(source, verdict, offset + static_cast<long long>(id_at), unknown_id,
                        sizeof unknown_id)) {
      return;
    }
  }
}

// Where the first directory's entry of `tag` starts, or -1.
long long entry_of(ImageSource& source, const TiffDirectory& directory, std::uint32_t tag) {
  for (const TiffEntry& entry : TiffEntries(source, directory)) {
    if (entry.tag == tag) return entry.at;
  }
  return -1;
}

// Shows the entry at `entry` as `count` values of `type` that fit in it,
// `values` each of the type's size; false where no room is left for it.
bool show_entry(ImageSource& source, const TiffOrder& order, long long entry, unsigned type,
                std::uint32_t value) {
  const unsigned size = type == TIFF_LONG ? 4 : 2;
  unsigned char type_bytes[2];
  unsigned char count_bytes[4];
  unsigned char value_bytes[4] = {};
  const auto put = [&order](unsigned char* to, std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) to[order.big ? n - 1 - i : i] = (v >> (8 * i)) & 0xFFU;
  };
  put(type_bytes, type, 2);
  put(count_bytes, 1, 4);
  put(value_bytes, value, size);
  return entry >= 0 && patch_image_source(source, entry + 2, type_bytes, 2) &&
         patch_image_source(source, entry + 4, count_bytes, 4) &&
         patch_image_source(source, entry + 8, value_bytes, 4);
}

// Compressions whose decoded bytes are the same whatever the samples mean.
bool codes_bytes_alone(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return true;
    default:
      return false;
  }
}

// Shows FreeImage `form` of the file in place of what it holds.
void show_form(ImageSource& source, const TiffDirectory& directory, const TiffShownForm& form) {
  const TiffOrder& order = directory.order;
  const auto entry = [&](std::uint32_t tag) { return entry_of(source, directory, tag); };
  // Room for every patch of the most a form takes (three an entry of
  // eight), or the file is shown as it is: half a form would be misread.
  constexpr std::size_t room = sizeof source.patches / sizeof source.patches[0];
  constexpr std::size_t most_patches = 24;
  if (source.patch_count + most_patches > room) return;
  if (form.kind == TiffShownForm::lab_as_rgb) {
    show_entry(source, order, entry(TIFFTAG_PHOTOMETRIC), TIFF_SHORT, PHOTOMETRIC_RGB);
    return;
  }
  if (form.kind == TiffShownForm::samples_stated) {
    // In the place of RowsPerStrip, which the tags' order allows and one
    // strip does without.
    const long long rows = entry(TIFFTAG_ROWSPERSTRIP);
    unsigned char tag[2];
    const unsigned samples = TIFFTAG_SAMPLESPERPIXEL;
    tag[order.big ? 0 : 1] = static_cast<unsigned char>(samples >> 8U);
    tag[order.big ? 1 : 0] = static_cast<unsigned char>(samples & 0xFFU);
    if (rows >= 0 && show_entry(source, order, rows, TIFF_SHORT, 1)) {
      patch_image_source(source, rows, tag, sizeof tag);
    }
    return;
  }
  // Every sample as one grey pixel; the width first, which makes the rest
  // safe to show or not.
  const long long bits = entry(TIFFTAG_BITSPERSAMPLE);
  const long long samples = entry(TIFFTAG_SAMPLESPERPIXEL);
  const long long photometric = entry(TIFFTAG_PHOTOMETRIC);
  const long long planar = entry(TIFFTAG_PLANARCONFIG);
  const long long extra = entry(TIFFTAG_EXTRASAMPLES);
  if (bits < 0 || photometric < 0 || (form.samples > 1 && samples < 0) ||
      !show_entry(source, order, entry(TIFFTAG_IMAGEWIDTH), TIFF_LONG, form.width) ||
      !show_entry(source, order, entry(TIFFTAG_IMAGELENGTH), TIFF_LONG, form.height) ||
      !show_entry(source, order, bits, TIFF_SHORT, form.shown_bits) ||
      !show_entry(source, order, photometric, TIFF_SHORT, PHOTOMETRIC_MINISBLACK)) {
    return;
  }
  if (form.samples > 1) show_entry(source, order, samples, TIFF_SHORT, 1);
  if (form.rows_per_strip != 0) {
    show_entry(source, order, entry(TIFFTAG_ROWSPERSTRIP), TIFF_LONG, form.rows_per_strip);
  }
  if (planar >= 0) show_entry(source, order, planar, TIFF_SHORT, PLANARCONFIG_CONTIG);
  // libtiff reads a colour map of the count the depth shown gives alone.
  const long long map = entry(TIFFTAG_COLORMAP);
  if (form.kind == TiffShownForm::palette_bits && map >= 0) {
    unsigned char count[4];
    const std::uint32_t values = 3U << form.shown_bits;
    for (unsigned i = 0; i < 4; ++i) {
      count[order.big ? 3 - i : i] = static_cast<unsigned char>((values >> (8 * i)) & 0xFFU);
    }
    patch_image_source(source, map + 4, count, sizeof count);
  }
  // No extra sample beside the one grey sample: one of no meaning.
  if (extra >= 0) show_entry(source, order, extra, TIFF_SHORT, EXTRASAMPLE_UNSPECIFIED);
}

bool unassociated_alpha(TIFF* tiff) {
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  return TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count == 1 &&
         kinds[0] == EXTRASAMPLE_UNASSALPHA;
}

}  // namespace

// CIE L*a*b* shown as RGB, so that FreeImage keeps the samples rather than
// take libtiff's conversion, which turns white yellow; 8-bit grey or
// palette in one strip with a SamplesPerPixel tag, which FreeImage's choice
// of reader needs; grey or a palette of a depth it does not read, in strips,
// as the same bits of 1-, 8- or 16-bit grey; CMYK with alpha, and RGB, RGBA,
// CMYK or CMYK with alpha in tiles of separate planes, as grey of their samples, each sample a
// pixel: across, or the planes one below the other.
TiffShownForm tiff_shown_form(TIFF* tiff) {
  TiffShownForm form;
  std::uint16_t photometric = 0xFFFF;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::uint16_t stated = 0;
  if ((photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
       photometric == PHOTOMETRIC_PALETTE) &&
      bits == 8 && TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &stated) != 1 &&
      TIFFIsTiled(tiff) == 0 && TIFFNumberOfStrips(tiff) == 1) {
    form.kind = TiffShownForm::samples_stated;
    return form;
  }
  if (!codes_bytes_alone(compression) || format != SAMPLEFORMAT_UINT || width == 0 || height == 0) {
    return form;
  }
  form.photometric = photometric;
  form.bits = bits;
  form.samples = samples;
  form.width = width;
  form.height = height;
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  const bool cmyk = photometric == PHOTOMETRIC_SEPARATED;
  const bool whole = bits == 8 || bits == 16;
  // Differences across a row are taken sample by sample of a pixel: shown
  // other than as stored, they would be undone wrongly.
  const bool across_as_stored = predictor <= PREDICTOR_NONE;
  std::uint64_t shown_width = width;
  std::uint64_t shown_height = height;
  if (photometric == PHOTOMETRIC_CIELAB && samples == 3 && whole && across_as_stored) {
    form.kind = TiffShownForm::lab_as_rgb;
    return form;
  }
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  const bool other_depth = bits != 1 && bits != 4 && bits != 8;
  if ((grey || (palette && bits < 8)) && samples == 1 && bits < 16 && other_depth && !tiled &&
      across_as_stored) {
    // As many pixels as the file's at least, and as few as may be: each
    // row's bits as 1-bit pixels, or its bytes as 8-bit ones.
    form.kind = grey ? TiffShownForm::grey_bits : TiffShownForm::palette_bits;
    form.shown_bits = bits < 8 ? 1 : 8;
    shown_width = bits < 8 ? std::uint64_t{width} * bits : ceil_div(std::uint64_t{width} * bits, 8);
  } else if (palette && samples == 1 && bits == 16) {
    form.kind = TiffShownForm::palette_wide;
  } else if (cmyk && samples == 5 && whole && !tiled && planar == PLANARCONFIG_CONTIG &&
             across_as_stored && unassociated_alpha(tiff)) {
    form.kind = TiffShownForm::samples_across;
    shown_width = std::uint64_t{width} * samples;
  } else if ((photometric == PHOTOMETRIC_RGB || cmyk) && whole && planar == PLANARCONFIG_SEPARATE &&
             (samples == (cmyk ? 4 : 3) ||
              (samples == (cmyk ? 5 : 4) && unassociated_alpha(tiff))) &&
             (tiled || (cmyk && samples == 5))) {
    // Each plane to whole tiles, or whole strips: a plane's last strip of
    // fewer rows would be taken for a cut one.
    std::uint32_t piece_height = 0;
    if (tiled) {
      TIFFGetField(tiff, TIFFTAG_TILELENGTH, &piece_height);
    } else {
      TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &piece_height);
      if (piece_height >= height) {
        piece_height = height;
      } else if (height % piece_height != 0) {
        return form;
      }
      form.rows_per_strip = piece_height;
    }
    if (piece_height == 0) return form;
    form.kind = TiffShownForm::planes_down;
    form.plane_height = static_cast<std::uint32_t>(ceil_div(height, piece_height) * piece_height);
    shown_height = std::uint64_t{form.plane_height} * samples;
  } else {
    return form;
  }
  if (shown_width > 0xFFFFFFFFULL || shown_height > 0xFFFFFFFFULL) {
    form.kind = TiffShownForm::none;
    return form;
  }
  if (form.kind != TiffShownForm::grey_bits && form.kind != TiffShownForm::palette_bits) {
    form.shown_bits = bits;
  }
  form.width = static_cast<std::uint32_t>(shown_width);
  form.height = static_cast<std::uint32_t>(shown_height);
  return form;
}

// FreeImage byte-swaps a big-endian TIFF's IPTC record as four times as many
// bytes as libtiff gives it, writing past its buffer: the record is kept from
// it by showing its entry in the first directory with a count of 0.
// Photoshop resources whose thumbnail does not fit them, on which FreeImage
// crashes, are kept from it likewise, in either byte order.
bool tiff_conceal(ImageSource& source, LoadVerdict& verdict) {
  TiffDirectory directory;
  if (!first_tiff_directory(source, directory)) return false;
  const bool big = directory.order.big;
  static const unsigned char none[4] = {0, 0, 0, 0};
  bool concealed = false;
  bool exif = false;
  long long profile = -1;
  bool separated = false;
  for (const TiffEntry& field : TiffEntries(source, directory)) {
    const long long entry = field.at;
    const std::uint32_t tag = field.tag;
    if (tag == TIFFTAG_RICHTIFFIPTC && big &&
        patch_image_source(source, entry + 4, none, sizeof none)) {
      drop_tiff_messages_naming("RichTIFFIPTC");
      note_left_out(verdict, "IPTC",
                    "FreeImage writes past its buffer reading it from a big-endian TIFF");
      concealed = true;
    }
    const std::uint32_t length = field.count;
    if (tag == TIFFTAG_PHOTOSHOP && length > 4 && length <= size_of(source)) {
      std::vector<unsigned char> block(length);
      const char* fault = bytes_at(source, field.value, block.data(), block.size())
                              ? photoshop_resources_fault(block).why
                              : nullptr;
      if (fault != nullptr && patch_image_source(source, entry + 4, none, sizeof none)) {
        drop_tiff_messages_naming("\"Photoshop\"");
        note_left_out(verdict, "Photoshop resources", fault);
        concealed = true;
      } else if (fault == nullptr) {
        hide_photoshop_thumbnails(source, verdict, field.value, block);
      }
    }
    exif = exif || tag == TIFFTAG_EXIFIFD;
    if (tag == TIFFTAG_ICCPROFILE) profile = entry;
    if (tag == TIFFTAG_PHOTOMETRIC)
      separated = field.value == PHOTOMETRIC_SEPARATED ||
                  (big && field.value >> 16U == PHOTOMETRIC_SEPARATED);
    // FreeImage decodes the first SubIFD as a thumbnail, where the next
    // directory was none: a count of 0 leaves it no SubIFD to read.
    if (tag == TIFFTAG_SUBIFD && length > 0) {
      drop_tiff_messages_naming("SubIFD");
      hide_thumbnail(source, verdict, entry + 4, none, sizeof none);
    }
  }
  // FreeImage takes the colour profile's bytes from libtiff before it reads
  // the EXIF directory, which frees them, and copies them after: the profile
  // is kept from it, shown with a count of 0, and given it from the file in
  // the mend (restore_colour_profile). A CMYK one it may drop as it converts
  // the pixels, which the mend cannot tell: it is left to FreeImage.
  if (exif && profile >= 0 && !separated &&
      patch_image_source(source, profile + 4, none, sizeof none)) {
    drop_tiff_messages_naming("ICC Profile");
  }
  // With an EXIF directory, FreeImage decodes the next directory as a
  // thumbnail: shown as the last, the first has none.
  unsigned char next[4];
  const long long link = directory.link();
  if (exif && bytes_at(source, link, next, sizeof next) && directory.order.get(next, 4) != 0) {
    hide_thumbnail(source, verdict, link, none, sizeof none);
  }
  const QuietTiff stored(source, true);
  const TiffShownForm form =
      stored.get() != nullptr ? tiff_shown_form(stored.get()) : TiffShownForm{};
  if (form.kind != TiffShownForm::none) show_form(source, directory, form);
  return concealed;
}

// The pages FreeImage reads the first of: every directory in the chain,
// but the reduced-resolution images (a thumbnail, a preview) beside them.
// BigTIFF's chain is not walked.
PageCount tiff_pages(ImageSource& source) {
  ImageSource own = own_bytes(source);
  TiffDirectory directory;
  if (!first_tiff_directory(own, directory)) return {};
  // Directories may overlap, each claiming 65535 entries: past the most
  // entries a chain of real pages holds (some 40,000 pages), the walk stops,
  // its count unknown, so that its cost stays that of a few megabytes.
  constexpr std::size_t most_directories = 65536;
  constexpr std::uint64_t most_entries = 1U << 20U;
  std::uint64_t entries = 0;
  std::set<long long> seen;
  PageCount pages{0, "pages"};
  do {
    if (!seen.insert(directory.at).second) break;  // a chain that loops
    entries += directory.entries;
    if (entries > most_entries) return {};
    std::uint32_t kind = 0;
    for (const TiffEntry& entry : TiffEntries(own, directory)) {
      if (entry.tag != TIFFTAG_SUBFILETYPE) continue;
      // A SHORT's value stands in the field's first two bytes.
      kind = entry.type == TIFF_SHORT && directory.order.big ? entry.value >> 16U : entry.value;
    }
    if ((kind & FILETYPE_REDUCEDIMAGE) == 0) ++pages.count;
  } while (seen.size() < most_directories && next_tiff_directory(own, directory));
  return pages;
}

// The row.
extern const FormatRow tiff_row = {
    .format = FIF_TIFF,
    .name = "TIFF",
    .claim = library_header(),
    .floor = tiff_floor,
    .embedded = tiff_embedded,
    .cut = CutShows::fails_itself,
    .words = {tiff_ended_words, tiff_damage_words},
    .conceal = tiff_conceal,
    .misread = tiff_misread,
    .mend = read_tiff_as_meant,
    .decoding = tiff_decoding,
    .pages = tiff_pages,
};
