// FreeImage's image of a JPEG 2000 file as the file means it. FreeImage
// copies OpenJPEG's samples as they come: of 1 to 7 bits into bytes and of 9
// to 15 into 16-bit words unscaled, sYCC and CMYK as RGB and RGBA, and
// components that each cover several points of the reference grid at their
// own size. Each is put right here in one pass over the image: the samples
// scaled to the type's range, the colour turned into RGB, each sample
// repeated over the points it covers.
#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "format_readers.h"
#include "image_support.h"
#include "jpeg2000_header.h"

namespace {

enum class Colour { as_is, ycc, cmyk };

// What the image needs, from the header FreeImage's read was of.
struct Mending {
  unsigned channels = 0;  // 1, 3 or 4, as FreeImage took them
  bool wide = false;      // 16-bit samples
  unsigned precision = 0;
  Colour colour = Colour::as_is;
  bool spread = false;  // each sample covers several points of the grid
  bool scale() const { return precision != (wide ? 16U : 8U); }
  bool any() const { return scale() || colour != Colour::as_is || spread; }
};

Mending mending_of(const Jpeg2000Header& header) {
  Mending mending;
  const Jpeg2000Channel& first = header.channels.front();
  mending.channels = static_cast<unsigned>(header.channels.size());
  mending.wide = first.precision > 8;
  mending.precision = first.precision;
  if (header.names_colour_space) {
    const std::uint32_t space = header.colour_space;
    if ((space == jp2_sycc || space == jp2_e_sycc) && mending.channels == 3) {
      mending.colour = Colour::ycc;
    }
    if (space == jp2_cmyk && mending.channels == 4) mending.colour = Colour::cmyk;
  }
  mending.spread = first.dx > 1 || first.dy > 1;
  return mending;
}

// Where each channel's sample lies in a pixel, in samples: FreeImage's
// byte order for 8-bit colour, red first for 16-bit.
unsigned place(const Mending& mending, unsigned channel) {
  if (mending.wide || mending.channels == 1) return channel;
  static const unsigned order[] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
  return order[channel];
}

// Each sample of `precision` bits as the same share of the type's range.
std::vector<unsigned> scaled_levels(const Mending& mending) {
  const unsigned most = mending.wide ? 65535U : 255U;
  std::vector<unsigned> levels(std::size_t{most} + 1, most);
  const std::uint64_t top = (1ULL << mending.precision) - 1;
  for (std::uint64_t v = 0; v <= std::min<std::uint64_t>(top, most); ++v) {
    levels[v] = mending.scale() ? static_cast<unsigned>((v * most + top / 2) / top)
                                : static_cast<unsigned>(v);
  }
  return levels;
}

unsigned clamped(double value, unsigned most) {
  return static_cast<unsigned>(std::lround(std::min<double>(std::max(value, 0.0), most)));
}

// One pixel's samples, in the channels' order, turned into what the image
// holds: RGB from YCbCr or CMYK, the rest as they are.
void turn_colour(Colour colour, unsigned most, unsigned* samples) {
  if (colour == Colour::ycc) {
    const double middle = (most + 1) / 2.0;
    const double y = samples[0];
    const double cb = samples[1] - middle;
    const double cr = samples[2] - middle;
    samples[0] = clamped(y + 1.402 * cr, most);
    samples[1] = clamped(y - 0.344136 * cb - 0.714136 * cr, most);
    samples[2] = clamped(y + 1.772 * cb, most);
  } else if (colour == Colour::cmyk) {
    const std::uint64_t white = most - samples[3];
    for (int i = 0; i < 3; ++i) {
      samples[i] = static_cast<unsigned>(((most - samples[i]) * white + most / 2) / most);
    }
  }
}

// The source column or row of each point of the grid from `from` to `to`,
// for samples `spacing` apart: each sample covers the points from its own to
// the next one's, and the first those before it too.
std::vector<unsigned> sources(std::uint32_t from, std::uint32_t to, unsigned spacing) {
  std::vector<unsigned> at(to - from);
  const std::uint64_t first = ceil_div(from, spacing);
  for (std::uint32_t p = from; p < to; ++p) {
    at[p - from] = static_cast<unsigned>(std::max<std::uint64_t>(p / spacing, first) - first);
  }
  return at;
}

FIBITMAP* allocate_like(FIBITMAP* image, const Mending& mending, unsigned channels, unsigned width,
                        unsigned height) {
  if (mending.wide) {
    const FREE_IMAGE_TYPE type = channels == 1   ? FIT_UINT16
                                 : channels == 3 ? FIT_RGB16
                                                 : FIT_RGBA16;
    return FreeImage_AllocateT(type, static_cast<int>(width), static_cast<int>(height));
  }
  FIBITMAP* made = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height),
                                      static_cast<int>(8 * channels), FI_RGBA_RED_MASK,
                                      FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  if (made != nullptr && channels == 1) {
    std::memcpy(FreeImage_GetPalette(made), FreeImage_GetPalette(image), 256 * sizeof(RGBQUAD));
  }
  return made;
}

template <typename Sample>
void mend_samples(FIBITMAP* from, FIBITMAP* to, const Mending& mending,
                  const std::vector<unsigned>& columns, const std::vector<unsigned>& rows) {
  const std::vector<unsigned> levels = scaled_levels(mending);
  const unsigned most = mending.wide ? 65535U : 255U;
  const unsigned out_channels = mending.colour == Colour::cmyk ? 3 : mending.channels;
  Mending out = mending;
  out.channels = out_channels;
  const unsigned in_step = mending.channels;
  const unsigned out_step = out_channels;
  const unsigned from_height = FreeImage_GetHeight(from);
  const auto height = static_cast<unsigned>(rows.size());
  for (unsigned y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const Sample*>(
        FreeImage_GetScanLine(from, static_cast<int>(from_height - 1 - rows[y])));
    auto* line =
        reinterpret_cast<Sample*>(FreeImage_GetScanLine(to, static_cast<int>(height - 1 - y)));
    for (std::size_t x = 0; x < columns.size(); ++x) {
      const Sample* pixel = in + std::size_t{columns[x]} * in_step;
      unsigned samples[4];
      for (unsigned c = 0; c < mending.channels; ++c) samples[c] = levels[pixel[place(mending, c)]];
      turn_colour(mending.colour, most, samples);
      Sample* target = line + x * out_step;
      for (unsigned c = 0; c < out_channels; ++c) {
        target[place(out, c)] = static_cast<Sample>(samples[c]);
      }
    }
  }
}

// Whether the image is the one FreeImage makes of the header: a sample for
// each point of component 0's own grid, of the type its depth takes.
bool made_of(FIBITMAP* image, const Jpeg2000Header& header, const Mending& mending) {
  const Jpeg2000Channel& first = header.channels.front();
  const std::uint64_t width = ceil_div(header.x1, first.dx) - ceil_div(header.x0, first.dx);
  const std::uint64_t height = ceil_div(header.y1, first.dy) - ceil_div(header.y0, first.dy);
  const unsigned bits = mending.channels * (mending.wide ? 16 : 8);
  return FreeImage_GetWidth(image) == width && FreeImage_GetHeight(image) == height &&
         FreeImage_GetBPP(image) == bits;
}

}  // namespace

FIBITMAP* jpeg2000_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict) {
  // Any kind jpeg2000_misread missed, FreeImage says it of.
  if (library_said(jpeg2000_only_the_first.words)) {
    FreeImage_Unload(image);
    verdict.misread = "FreeImage reads only the first of its JPEG 2000 components";
    return nullptr;
  }
  Jpeg2000Header header;
  if (!read_jpeg2000_header(source, header)) return image;
  const Mending mending = mending_of(header);
  if (!mending.any() || !made_of(image, header, mending)) return image;
  const Jpeg2000Channel& first = header.channels.front();
  const std::vector<unsigned> columns = mending.spread ? sources(header.x0, header.x1, first.dx)
                                                       : sources(0, FreeImage_GetWidth(image), 1);
  const std::vector<unsigned> rows = mending.spread ? sources(header.y0, header.y1, first.dy)
                                                    : sources(0, FreeImage_GetHeight(image), 1);
  const unsigned channels = mending.colour == Colour::cmyk ? 3 : mending.channels;
  FIBITMAP* mended = image;
  if (mending.spread || channels != mending.channels) {
    mended = allocate_like(image, mending, channels, static_cast<unsigned>(columns.size()),
                           static_cast<unsigned>(rows.size()));
    if (mended == nullptr) {
      FreeImage_Unload(image);
      return nullptr;
    }
  }
  if (mending.wide) {
    mend_samples<WORD>(image, mended, mending, columns, rows);
  } else {
    mend_samples<BYTE>(image, mended, mending, columns, rows);
  }
  if (mended != image) FreeImage_Unload(image);
  return mended;
}
