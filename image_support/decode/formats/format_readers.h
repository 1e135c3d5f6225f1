// The format readers the table's rows name: each reads a claim, works out a
// floor or finds the images inside a file, from the bytes alone, and never
// reads past the input's end to do it. One file a format or family.
#ifndef TURNPIX_FORMATS_FORMAT_READERS_H
#define TURNPIX_FORMATS_FORMAT_READERS_H

#include <FreeImage.h>
#include <tiffio.h>

#include <vector>

#include "format_table.h"

// The rows, each set by name in its format's file.
extern const FormatRow bmp_row;
extern const FormatRow ico_row;
extern const FormatRow jpeg_row;
extern const FormatRow jng_row;
extern const FormatRow koala_row;
extern const FormatRow lbm_row;
extern const FormatRow mng_row;
extern const FormatRow pbm_row;
extern const FormatRow pbmraw_row;
extern const FormatRow pcd_row;
extern const FormatRow pcx_row;
extern const FormatRow pgm_row;
extern const FormatRow pgmraw_row;
extern const FormatRow png_row;
extern const FormatRow ppm_row;
extern const FormatRow ppmraw_row;
extern const FormatRow ras_row;
extern const FormatRow targa_row;
extern const FormatRow tiff_row;
extern const FormatRow wbmp_row;
extern const FormatRow psd_row;
extern const FormatRow cut_row;
extern const FormatRow xbm_row;
extern const FormatRow xpm_row;
extern const FormatRow dds_row;
extern const FormatRow gif_row;
extern const FormatRow hdr_row;
extern const FormatRow sgi_row;
extern const FormatRow exr_row;
extern const FormatRow j2k_row;
extern const FormatRow jp2_row;
extern const FormatRow pfm_row;
extern const FormatRow pict_row;
extern const FormatRow raw_row;
extern const FormatRow webp_row;
extern const FormatRow jxr_row;
#include "image_source.h"

// bmp.cpp, bmp_runs.cpp, bmp_mend.cpp
Floor bmp_floor(ImageSource& source, const Claim& claim);
// A bare DIB, named so.
bool bmp_form(ImageSource& source, const char* name);
bool bmp_conceal(ImageSource& source, LoadVerdict& verdict);
const char* bmp_misread(ImageSource& source);
FIBITMAP* bmp_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
std::uint64_t bmp_decoding(ImageSource& source, const Claim& claim);
// ico.cpp
Floor ico_floor(ImageSource& source, const Claim& claim);
// A cursor, or an icon directory that lists nothing.
bool ico_form(ImageSource& source);
bool ico_conceal(ImageSource& source, LoadVerdict& verdict);
const char* ico_misread(ImageSource& source);
PageCount ico_images(ImageSource& source);
FIBITMAP* ico_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
std::uint64_t ico_decoding(ImageSource& source, const Claim& claim);
// jpeg.cpp
// Where FreeImage's header-only read of the JPEG stream from `start` to
// `end` would decode its every scan (a progressive frame, or scans of some
// components each): the claim that read would make. False where it would
// decode nothing, or the frame is libjpeg's to refuse.
bool jpeg_decoding_claim(ImageSource& source, long long start, long long end, Claim& claim);
bool jpeg_claim(ImageSource& source, Claim& claim);
Floor jpeg_floor(ImageSource& source, const Claim& claim);
bool jpeg_conceal(ImageSource& source, LoadVerdict& verdict);
const char* jpeg_misread(ImageSource& source);
void jpeg_embedded(ImageSource& source, std::vector<EmbeddedImage>& images);
// The frame of the JPEG stream that starts at `start` (its FF D8) and runs
// to `end` at most: the claim FreeImage's reader would make of it, and its
// floor over its scans, which it does not count (jpeg_scans). False where no
// frame is found.
bool jpeg_stream(ImageSource& source, long long start, long long end, EmbeddedImage& image);
// Where the bytes of a stream lie in the input: a stream may be split.
struct StreamPiece {
  long long offset;
  long long length;
};
// The scans (SOS markers) of the JPEG stream made of `pieces` in turn, up
// to its EOI; 0 where it does not start with an SOI.
std::uint64_t jpeg_scans(ImageSource& source, const std::vector<StreamPiece>& pieces);
// png.cpp
// The bytes of a PNG's rows as filtered, from its IHDR chunk's data: each
// row's filter byte and samples, not interlaced.
std::uint64_t png_filtered_bytes(const unsigned char* ihdr);
Floor png_floor(ImageSource& source, const Claim& claim);
bool mng_claim(ImageSource& source, Claim& claim);
Floor mng_floor(ImageSource& source, const Claim& claim);
// Keeps from the library a gAMA chunk, which it would apply to the samples.
bool png_conceal(ImageSource& source, LoadVerdict& verdict);
// The colour profile of a PNG's iCCP chunk, which Debian's FreeImage reads
// and drops, attached to the library's image of it; a broken profile, or
// one past the size any profile needs, is none; and the transparent level of
// low-bit grey, which FreeImage marks at the wrong widened level.
FIBITMAP* png_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
PageCount png_frames(ImageSource& source);
PageCount mng_images(ImageSource& source);
// The iCCP chunk's profile as libpng, the tool and the image's copies hold it.
std::uint64_t png_decoding(ImageSource& source, const Claim& claim);
void jng_embedded(ImageSource& source, std::vector<EmbeddedImage>& images);
// The claim of a JNG whose JPEG the library's header-only read would
// decode (jpeg_decoding_claim).
bool jng_claim(ImageSource& source, Claim& claim);
// koala.cpp
bool koala_claim(ImageSource& source, Claim& claim);
Floor koala_floor(ImageSource& source, const Claim& claim);
// iff.cpp
bool iff_claim(ImageSource& source, Claim& claim);
Floor iff_floor(ImageSource& source, const Claim& claim);
// netpbm.cpp
Floor pnm_floor(ImageSource& source, const Claim& claim);
Floor pfm_floor(ImageSource& source, const Claim& claim);
// pam.cpp: a PAM shown as the raw PGM or PPM of its samples, its alpha put back.
FREE_IMAGE_FORMAT pam_form(ImageSource& source);
bool pam_conceal(ImageSource& source, LoadVerdict& verdict);
FIBITMAP* pam_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
std::uint64_t pam_decoding(ImageSource& source, const Claim& claim);
const char* pnm_misread(ImageSource& source);
// pcd.cpp
Floor pcd_floor(ImageSource& source, const Claim& claim);
const char* pcd_misread(ImageSource& source);
FIBITMAP* pcd_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// pcx.cpp
Floor pcx_floor(ImageSource& source, const Claim& claim);
const char* pcx_misread(ImageSource& source);
bool pcx_conceal(ImageSource& source, LoadVerdict& verdict);
FIBITMAP* pcx_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// ras.cpp
Floor ras_floor(ImageSource& source, const Claim& claim);
const char* ras_misread(ImageSource& source);
bool ras_conceal(ImageSource& source, LoadVerdict& verdict);
FIBITMAP* ras_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// targa.cpp
Floor targa_floor(ImageSource& source, const Claim& claim);
CutShows targa_cut(ImageSource& source);
const char* targa_misread(ImageSource& source);
bool targa_conceal(ImageSource& source, LoadVerdict& verdict);
FIBITMAP* targa_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// tiff.cpp
Floor tiff_floor(ImageSource& source, const Claim& claim);
void tiff_embedded(ImageSource& source, std::vector<EmbeddedImage>& images);
const char* tiff_misread(ImageSource& source);
PageCount tiff_pages(ImageSource& source);
bool tiff_conceal(ImageSource& source, LoadVerdict& verdict);
// A form of a TIFF kind FreeImage misreads or declines that it reads right,
// which tiff_conceal shows it and read_tiff_as_meant makes what the file
// means: L*a*b* as RGB; 8-bit grey or palette with the SamplesPerPixel tag
// it lacks; or every sample as a pixel of grey, in its row (grey and
// palettes of other depths as 1-, 8- or 16-bit grey; CMYK with alpha) or its
// plane's, the planes one below the other, each to a whole tile.
struct TiffShownForm {
  enum Kind {
    none,
    lab_as_rgb,
    samples_stated,
    grey_bits,
    palette_bits,
    palette_wide,
    samples_across,
    planes_down
  };
  Kind kind = none;
  std::uint16_t photometric = 0;  // the file's, as its samples are
  unsigned bits = 0;
  unsigned samples = 0;
  unsigned shown_bits = 0;  // grey's, as shown
  std::uint32_t width = 0;  // as shown
  std::uint32_t height = 0;
  std::uint32_t plane_height = 0;    // rows of each plane as shown, for planes_down
  std::uint32_t rows_per_strip = 0;  // as shown, where planes in strips need it
};
// From the file's own first directory (QuietTiff as stored).
TiffShownForm tiff_shown_form(TIFF* tiff);
// wbmp.cpp
bool wbmp_claim(ImageSource& source, Claim& claim);
Floor wbmp_floor(ImageSource& source, const Claim& claim);
// psd.cpp
Floor psd_floor(ImageSource& source, const Claim& claim);
bool psd_conceal(ImageSource& source, LoadVerdict& verdict);
const char* psd_misread(ImageSource& source);
// cut.cpp
Floor cut_floor(ImageSource& source, const Claim& claim);
// xbm.cpp
bool xbm_claim(ImageSource& source, Claim& claim);
Floor xbm_floor(ImageSource& source, const Claim& claim);
// xpm.cpp
Floor xpm_floor(ImageSource& source, const Claim& claim);
const char* xpm_misread(ImageSource& source);
FIBITMAP* xpm_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// dds.cpp
bool dds_claim(ImageSource& source, Claim& claim);
Floor dds_floor(ImageSource& source, const Claim& claim);
CutShows dds_cut(ImageSource& source);
bool dds_conceal(ImageSource& source, LoadVerdict& verdict);
const char* dds_misread(ImageSource& source);
FIBITMAP* dds_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// gif.cpp
bool gif_claim(ImageSource& source, Claim& claim);
Floor gif_floor(ImageSource& source, const Claim& claim);
bool gif_conceal(ImageSource& source, LoadVerdict& verdict);
// The first frame put on its logical screen, where it does not fill it.
FIBITMAP* gif_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
std::uint64_t gif_decoding(ImageSource& source, const Claim& claim);
PageCount gif_frames(ImageSource& source);
// hdr.cpp
Floor hdr_floor(ImageSource& source, const Claim& claim);
bool hdr_conceal(ImageSource& source, LoadVerdict& verdict);
const char* hdr_misread(ImageSource& source);
FIBITMAP* hdr_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
std::uint64_t hdr_decoding(ImageSource& source, const Claim& claim);
// exr.cpp
bool exr_conceal(ImageSource& source, LoadVerdict& verdict);
const char* exr_misread(ImageSource& source);
FIBITMAP* exr_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
std::uint64_t exr_decoding(ImageSource& source, const Claim& claim);
void exr_embedded(ImageSource& source, std::vector<EmbeddedImage>& images);
// sgi.cpp
bool sgi_claim(ImageSource& source, Claim& claim);
Floor sgi_floor(ImageSource& source, const Claim& claim);
bool sgi_conceal(ImageSource& source, LoadVerdict& verdict);
const char* sgi_misread(ImageSource& source);
FIBITMAP* sgi_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// jpeg2000.cpp
bool j2k_claim(ImageSource& source, Claim& claim);
bool jp2_claim(ImageSource& source, Claim& claim);
// No least bytes, but where the tile-parts end: past the file's end where a
// tile has none.
Floor jpeg2000_floor(ImageSource& source, const Claim& claim);
// Components FreeImage reads the first of alone, samples of more than 16
// bits, colour spaces it reads as RGB, premultiplied alpha.
const char* jpeg2000_misread(ImageSource& source);
// jpeg2000_mend.cpp
// Samples scaled to their type's range, sYCC and CMYK turned into RGB,
// subsampled components spread over the whole grid.
FIBITMAP* jpeg2000_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// pict.cpp
bool pict_claim(ImageSource& source, Claim& claim);
void pict_embedded(ImageSource& source, std::vector<EmbeddedImage>& images);
const char* pict_misread(ImageSource& source);
// webp.cpp
// The canvas of an animation whose first frame does not fill it, in place
// of the library's claim of the frame.
bool webp_canvas_claim(ImageSource& source, Claim& claim);
std::uint64_t webp_decoding(ImageSource& source, const Claim& claim);
// The first frame put on its canvas, where it does not fill it.
FIBITMAP* webp_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
PageCount webp_frames(ImageSource& source);
// decoding.cpp
std::uint64_t jpeg_decoding(ImageSource& source, const Claim& claim);
std::uint64_t jng_decoding(ImageSource& source, const Claim& claim);
std::uint64_t tiff_decoding(ImageSource& source, const Claim& claim);
std::uint64_t jpeg2000_decoding(ImageSource& source, const Claim& claim);
std::uint64_t psd_decoding(ImageSource& source, const Claim& claim);
std::uint64_t raw_decoding(ImageSource& source, const Claim& claim);

#endif
