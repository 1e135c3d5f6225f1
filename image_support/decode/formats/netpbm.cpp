// The PNM formats and PFM: the least bytes for the pixels alone, the
// header's aside.
#include <algorithm>

#include "bytes.h"
#include "format_readers.h"

Floor pnm_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  unsigned char magic[2];
  if (!bytes_at(source, 0, magic, sizeof magic) || magic[0] != 'P') return floor;
  const std::uint64_t pixels = times(claim.width, claim.height);
  switch (magic[1]) {
    case '1':  // a character a pixel, separators optional
      floor.least = pixels;
      break;
    case '2':  // a digit and a separator a sample
      floor.least = times(pixels, 2);
      break;
    case '3':
      floor.least = times(pixels, 6);
      break;
    case '4':
      floor.least = times(ceil_div(claim.width, 8), claim.height);
      break;
    case '5':
      floor.least = pixels;
      break;
    case '6':
      floor.least = times(pixels, 3);
      break;
    default:
      break;
  }
  return floor;
}

// Four bytes a sample: three a pixel for "PF", one for "Pf".
Floor pfm_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  unsigned char magic[2];
  if (!bytes_at(source, 0, magic, sizeof magic) || magic[0] != 'P') return floor;
  const std::uint64_t samples = magic[1] == 'F' ? 3 : 1;
  floor.least = times(times(claim.width, claim.height), 4 * samples);
  return floor;
}

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next number of a PNM header or plain text, past white space and
// comments: false where something else stands before it, where it ends in
// something other than white space, or where the file ends first. `digits`
// counts its digits; `value` stops growing past 2^32.
struct Number {
  std::uint64_t value = 0;
  unsigned digits = 0;
};

enum class Token { number, other, end };

Token next_number(ForwardBytes& bytes, Number& number, bool last_of_file = false) {
  unsigned char c = 0;
  for (;;) {
    if (!bytes.next(c)) return Token::end;
    if (c == '#') {
      while (c != '\n' && c != '\r') {
        if (!bytes.next(c)) return Token::end;
      }
      continue;
    }
    if (!is_space(c)) break;
  }
  if (c < '0' || c > '9') return Token::other;
  number = Number{};
  for (;;) {
    number.value = std::min<std::uint64_t>(number.value * 10 + (c - '0'), 1ULL << 32U);
    ++number.digits;
    if (!bytes.next(c)) return last_of_file ? Token::number : Token::end;
    if (c < '0' || c > '9') return is_space(c) ? Token::number : Token::other;
  }
}

// Raw samples above the maximum, of a byte each below 255, of two below
// 65535: a pass over the data, only where the maximum leaves room for them.
bool raw_sample_above(ImageSource& source, std::uint64_t at, std::uint64_t samples,
                      std::uint64_t maxval) {
  if (maxval == 255 || maxval >= 65535) return false;
  const bool words = maxval > 255;
  // A file short of its samples is the floor's to refuse, and said so.
  if (size_of(source) < plus(at, times(samples, words ? 2 : 1))) return false;
  ForwardBytes bytes(source, at);
  for (std::uint64_t k = 0; k < samples; ++k) {
    unsigned char high = 0;
    unsigned char low = 0;
    if (!bytes.next(high)) return false;
    std::uint64_t value = high;
    if (words) {
      if (!bytes.next(low)) return false;
      value = (value << 8U) | low;
    }
    if (value > maxval) return true;
  }
  return false;
}

}  // namespace

// FreeImage's PNM reader takes a number wherever it finds digits, passing
// over whatever stands before them (a minus sign: -1 reads as 1) and taking
// the one character after them as their end, and scales samples above the
// maximum past a byte's or a word's range; its plain bitmap reader takes
// bits not set apart as one number.
const char* pnm_misread(ImageSource& source) {
  unsigned char magic[2];
  if (!bytes_at(source, 0, magic, sizeof magic) || magic[0] != 'P' || magic[1] < '1' ||
      magic[1] > '6') {
    return nullptr;
  }
  const unsigned kind = magic[1] - '0';
  const bool bitmap = kind == 1 || kind == 4;
  ForwardBytes bytes(source, 2);
  Number fields[3];
  for (unsigned k = 0; k < (bitmap ? 2U : 3U); ++k) {
    const Token token = next_number(bytes, fields[k]);
    if (token == Token::end) return nullptr;  // a cut header: the library fails itself
    if (token == Token::other) return "FreeImage misreads a PNM header of other than numbers";
  }
  const std::uint64_t maxval = bitmap ? 1 : fields[2].value;
  if (maxval == 0 || maxval > 65535) return nullptr;  // the library refuses it itself
  const std::uint64_t channels = kind == 3 || kind == 6 ? 3 : 1;
  const std::uint64_t samples = times(times(fields[0].value, fields[1].value), channels);
  if (kind >= 4) {
    return kind != 4 && raw_sample_above(source, bytes.at(), samples, maxval)
               ? "FreeImage misreads PNM samples above their maximum"
               : nullptr;
  }
  for (std::uint64_t k = 0; k < samples; ++k) {
    Number sample;
    const Token token = next_number(bytes, sample, true);
    if (token == Token::end) return nullptr;
    if (token == Token::other) return "FreeImage misreads plain PNM text of other than numbers";
    if (kind == 1 && sample.digits > 1) {
      return "FreeImage misreads plain PBM bits not set apart by white space";
    }
    if (sample.value > maxval) return "FreeImage misreads PNM samples above their maximum";
  }
  return nullptr;
}

// The rows. PBM, PGM and PPM, ASCII or raw, are read alike, a PAM shown as
// one of them.
namespace {

constexpr FormatRow netpbm_row(FREE_IMAGE_FORMAT format, const char* name) {
  return {
      .format = format,
      .name = name,
      .claim = library_header(),
      .floor = pnm_floor,
      .embedded = no_hook(only_its_image),
      .cut = CutShows::short_read,
      .words = no_hook(shows_in_reads),
      // Not metadata: a PAM's header, shown as this one's.
      .conceal = pam_conceal,
      .misread = pnm_misread,
      .mend = pam_mend,
      .decoding = pam_decoding,
      .pages = no_hook(one_image),
  };
}

}  // namespace

extern const FormatRow pbm_row = netpbm_row(FIF_PBM, "PBM");
extern const FormatRow pbmraw_row = netpbm_row(FIF_PBMRAW, "PBMRAW");
extern const FormatRow pgm_row = netpbm_row(FIF_PGM, "PGM");
extern const FormatRow pgmraw_row = netpbm_row(FIF_PGMRAW, "PGMRAW");
extern const FormatRow ppm_row = netpbm_row(FIF_PPM, "PPM");
extern const FormatRow ppmraw_row = netpbm_row(FIF_PPMRAW, "PPMRAW");

extern const FormatRow pfm_row = {
    .format = FIF_PFM,
    .name = "PFM",
    .claim = library_header(),
    .floor = pfm_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::fails_itself,
    .words = no_hook(fails_and_says),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
