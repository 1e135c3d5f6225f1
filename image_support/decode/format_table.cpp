#include "format_table.h"

#include "formats/format_readers.h"
#include "image_support.h"

namespace {

// The rows, in FreeImage's order.
const FormatRow* const rows[] = {
    &bmp_row,    &ico_row,   &jpeg_row, &jng_row,  &koala_row,  &lbm_row, &mng_row, &pbm_row,
    &pbmraw_row, &pcd_row,   &pcx_row,  &pgm_row,  &pgmraw_row, &png_row, &ppm_row, &ppmraw_row,
    &ras_row,    &targa_row, &tiff_row, &wbmp_row, &psd_row,    &cut_row, &xbm_row, &xpm_row,
    &dds_row,    &gif_row,   &hdr_row,  &sgi_row,  &exr_row,    &j2k_row, &jp2_row, &pfm_row,
    &pict_row,   &raw_row,   &webp_row, &jxr_row,
};

}  // namespace

std::span<const FormatRow* const> format_rows() { return rows; }

const FormatRow* format_row(FREE_IMAGE_FORMAT format) {
  for (const FormatRow* row : rows) {
    if (row->format == format) return row;
  }
  return nullptr;
}

FREE_IMAGE_FORMAT format_of_form(ImageSource& source, const char* name) {
  if (ico_form(source)) return FIF_ICO;
  if (bmp_form(source, name)) return FIF_BMP;
  if (const FREE_IMAGE_FORMAT pam = pam_form(source); pam != FIF_UNKNOWN) return pam;
  return FIF_UNKNOWN;
}

bool library_said_any(const LibraryWord* words) {
  for (; words->words != nullptr; ++words) {
    if (library_said(words->words)) return true;
  }
  return false;
}
