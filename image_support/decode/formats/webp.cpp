// WebP: FreeImage reads the header alone, and decodes the first frame of an
// animation at the frame's own size, wherever it stands on the canvas. A
// first frame that does not fill the canvas is put on it, transparent black
// around it as libwebp's own animation decoder starts, and the claim is the
// canvas's.
#include <algorithm>

#include "bytes.h"
#include "format_readers.h"

namespace {

constexpr unsigned animation_flag = 0x02;

// The canvas of an animation and where its first frame stands on it.
struct FirstFrame {
  unsigned canvas_width = 0;
  unsigned canvas_height = 0;
  unsigned left = 0;
  unsigned top = 0;
  unsigned width = 0;
  unsigned height = 0;
};

unsigned little24(const unsigned char* b) {
  return byte_of(b, 0) | (byte_of(b, 1) << 8U) | (byte_of(b, 2) << 16U);
}

// The first ANMF chunk of an animation whose VP8X chunk comes first, as
// FreeImage's mux finds it; false for a still image or another layout.
bool first_frame(ImageSource& source, FirstFrame& frame) {
  unsigned char head[30];
  if (!bytes_at(source, 0, head, sizeof head) || big32(head) != 0x52494646U ||
      big32(head + 8) != 0x57454250U || big32(head + 12) != 0x56503858U ||
      little32(head + 16) < 10 || (head[20] & animation_flag) == 0) {
    return false;
  }
  frame.canvas_width = little24(head + 24) + 1;
  frame.canvas_height = little24(head + 27) + 1;
  const long long end = std::min<long long>(static_cast<long long>(size_of(source)),
                                            8 + static_cast<long long>(little32(head + 4)));
  for (auto at = static_cast<long long>(20 + ((little32(head + 16) + 1ULL) & ~1ULL));
       at + 8 <= end;) {
    unsigned char chunk[20];
    if (!bytes_at(source, at, chunk, 8)) return false;
    const std::uint64_t size = little32(chunk + 4);
    if (big32(chunk) == 0x414E4D46U) {  // ANMF
      if (size < 16 || !bytes_at(source, at + 8, chunk + 8, 12)) return false;
      frame.left = 2 * little24(chunk + 8);
      frame.top = 2 * little24(chunk + 11);
      frame.width = little24(chunk + 14) + 1;
      frame.height = little24(chunk + 17) + 1;
      return true;
    }
    at += 8 + static_cast<long long>((size + 1) & ~1ULL);
  }
  return false;
}

// Whether the first frame leaves any of the canvas uncovered.
bool on_canvas(const FirstFrame& frame) {
  return frame.left != 0 || frame.top != 0 || frame.width != frame.canvas_width ||
         frame.height != frame.canvas_height;
}

}  // namespace

bool webp_canvas_claim(ImageSource& source, Claim& claim) {
  FirstFrame frame;
  if (first_frame(source, frame) && on_canvas(frame)) {
    claim = {frame.canvas_width, frame.canvas_height, 32};
  }
  return true;
}

// The frame FreeImage decoded, of 32 bits at most, held beside its canvas.
std::uint64_t webp_decoding(ImageSource& source, const Claim& /*claim*/) {
  FirstFrame frame;
  if (!first_frame(source, frame) || !on_canvas(frame)) return 0;
  return std::uint64_t{frame.width} * frame.height * 4;
}

FIBITMAP* webp_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict) {
  FirstFrame frame;
  if (!first_frame(source, frame) || !on_canvas(frame)) return image;
  const unsigned bpp = FreeImage_GetBPP(image);
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  FIBITMAP* canvas = nullptr;
  if ((bpp == 24 || bpp == 32) && width == frame.width && height == frame.height &&
      frame.left + width <= frame.canvas_width && frame.top + height <= frame.canvas_height) {
    // The library's new image is all zero: transparent black.
    canvas = FreeImage_Allocate(static_cast<int>(frame.canvas_width),
                                static_cast<int>(frame.canvas_height), 32, FI_RGBA_RED_MASK,
                                FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  }
  if (canvas == nullptr) {
    FreeImage_Unload(image);
    verdict.misread = "its first frame could not be put on its canvas";
    return nullptr;
  }
  const unsigned step = bpp / 8;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* in = FreeImage_GetScanLine(image, static_cast<int>(height - 1 - y));
    BYTE* out =
        FreeImage_GetScanLine(canvas, static_cast<int>(frame.canvas_height - 1 - (frame.top + y))) +
        std::size_t{4} * frame.left;
    for (unsigned x = 0; x < width; ++x, in += step, out += 4) {
      out[FI_RGBA_BLUE] = in[FI_RGBA_BLUE];
      out[FI_RGBA_GREEN] = in[FI_RGBA_GREEN];
      out[FI_RGBA_RED] = in[FI_RGBA_RED];
      out[FI_RGBA_ALPHA] = step == 4 ? in[FI_RGBA_ALPHA] : 255;
    }
  }
  FreeImage_CloneMetadata(canvas, image);
  const FIICCPROFILE* profile = FreeImage_GetICCProfile(image);
  if (profile != nullptr && profile->data != nullptr && profile->size > 0) {
    FreeImage_CreateICCProfile(canvas, profile->data, profile->size);
  }
  FreeImage_Unload(image);
  return canvas;
}

// The frames of an animation, each an ANMF chunk: FreeImage reads the first.
PageCount webp_frames(ImageSource& source) {
  unsigned char head[21];
  if (!bytes_at(source, 0, head, sizeof head) || big32(head) != 0x52494646U ||
      big32(head + 8) != 0x57454250U || big32(head + 12) != 0x56503858U ||
      (head[20] & animation_flag) == 0) {
    return {};
  }
  const long long end = std::min<long long>(static_cast<long long>(size_of(source)),
                                            8 + static_cast<long long>(little32(head + 4)));
  PageCount frames{0, "frames"};
  for (long long at = 12; at + 8 <= end;) {
    unsigned char chunk[8];
    if (!bytes_at(source, at, chunk, sizeof chunk)) break;
    if (big32(chunk) == 0x414E4D46U) ++frames.count;  // ANMF
    at += 8 + static_cast<long long>((little32(chunk + 4) + 1ULL) & ~1ULL);
  }
  return frames;
}

// The row.
extern const FormatRow webp_row = {
    .format = FIF_WEBP,
    .name = "WebP",
    .claim = library_header_widened_by(webp_canvas_claim),
    .floor =
        no_hook("lossless WebP's backward references have no useful floor; the claim is weighed "
                "against memory"),
    .embedded = no_hook("FreeImage decodes the first frame alone; it and its canvas are the claim"),
    .cut = CutShows::fails_itself,
    .words = no_hook(fails_and_says),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(mended_after),
    .mend = webp_mend,
    // It reads the file whole, which the file's allowance covers, and
    // decodes into the image; a first frame is held beside its canvas.
    .decoding = webp_decoding,
    .pages = webp_frames,
};
