#include "format_table.h"

#include "formats/format_readers.h"
#include "image_support.h"
#include "tiff_reading.h"

namespace {

// The empty word list: an array whose first entry is already the null that ends it. Rows with
// nothing to listen for must use this and not nullptr, because library_said_any reads the first
// entry before it tests anything. Given this list it returns false at once.
const char* const no_words[] = {nullptr};

// The reasons that recur, for the cells they leave empty.
constexpr const char* only_its_image = "FreeImage decodes only the image its header describes";
// Stands in the cell after the two misreading cells when both are null. PCX, RAS and TIFF name a
// misreading function, so they leave this reason null; BMP, JPEG and PSD write out a longer reason
// of their own.
constexpr const char* none_known = "none known";
// Explains why both word lists of a row are no_words. It goes with short_read and also with
// read_at_end, as in the PCX and RAW rows. TARGA has words to listen for, so its reason is null.
constexpr const char* shows_in_reads = "a cut file shows in the reads it makes";
// Also explains two empty word lists, but for rows marked fails_itself, such as PNG and GIF. JNG,
// MNG and TIFF are marked the same way yet carry words, so they leave this cell null.
constexpr const char* fails_and_says = "it fails on a cut or damaged file and says so";
// Fills the cell after the conceal function when there is none. JPEG, TIFF and PSD have such a
// function and put null here; a row that gains one should drop this reason too.
constexpr const char* no_known_crash = "no metadata reader of it known to crash";
// Fills the last cell of a row whose decoding function is null. Rows that name one, such as
// jpeg_decoding or raw_decoding, end in null instead, so of these last two cells exactly one is
// filled.
constexpr const char* row_at_a_time =
    "it decodes into the image a row, strip or tile at a time; the base covers its buffers";

constexpr ClaimFrom library = ClaimFrom::library;
constexpr ClaimFrom library_unless_it_decodes = ClaimFrom::library_unless_it_decodes;
// A row marked ours must name its claim reader in the next cell, as GIF does with gif_claim.
constexpr ClaimFrom ours = ClaimFrom::ours;
// Used by KOALA alone, which still names a reader, koala_claim, in the next cell.
constexpr ClaimFrom fixed = ClaimFrom::fixed;
// The cell after this kind may hold a further check for a cut file. TARGA and DDS fill it, with
// targa_cut and dds_cut; in the other rows it is null, whatever their kind.
constexpr CutShows short_read = CutShows::short_read;
// Marks JPEG, PCX, PICT and RAW. JPEG and PICT add jpeg_ended_words to it, while PCX and RAW have
// empty word lists.
constexpr CutShows read_at_end = CutShows::read_at_end;
// For formats whose decoder itself fails on a cut file. TIFF is the one row that fills both word
// lists, keeping the words for an ended file apart from those for damage.
constexpr CutShows fails_itself = CutShows::fails_itself;

// Each row: the format, its name; how its claim is had; its floor; the
// images inside it; how a cut file shows, and the library's words for one
// or for damage; what the library misreads; what its decoder holds beside
// the image.
const FormatRow rows[] = {
    {FIF_BMP, "BMP", library, nullptr, bmp_floor, nullptr, nullptr, only_its_image, short_read,
     nullptr, no_words, no_words,
     "a cut file shows in its reads; a damaged run-length BMP fails and says so",
     // Not metadata: a header it takes in place of the file's, and the
     // run-length reader's end codes.
     bmp_conceal, nullptr, bmp_misread, bmp_mend, nullptr,
     // A mend of bit fields into another depth.
     bmp_decoding, nullptr},
    {FIF_ICO, "ICO", library, nullptr, ico_floor, nullptr, nullptr,
     "FreeImage decodes the first icon alone, whose header is the claim", short_read, nullptr,
     no_words, no_words, shows_in_reads,
     // Not metadata: a cursor's directory type.
     ico_conceal, nullptr, ico_misread, ico_mend, nullptr,
     // The transparency mask's mend into 32 bits.
     ico_decoding, nullptr},
    {FIF_JPEG,      "JPEG",           library_unless_it_decodes,
     jpeg_claim,    jpeg_floor,       nullptr,
     jpeg_embedded, nullptr,          read_at_end,
     nullptr,       jpeg_ended_words, jpeg_damage_words,
     nullptr,       jpeg_conceal,     nullptr,
     jpeg_misread,  nullptr,          nullptr,
     jpeg_decoding, nullptr},
    {FIF_JNG,
     "JNG",
     library_unless_it_decodes,
     jng_claim,
     nullptr,
     "its JPEG's scans may run over several JDAT chunks; the JPEG's claim is weighed",
     jng_embedded,
     nullptr,
     fails_itself,
     nullptr,
     jpeg_ended_words,
     jpeg_damage_words,
     nullptr,
     nullptr,
     no_known_crash,
     nullptr,
     nullptr,
     none_known,
     jng_decoding,
     nullptr},
    {FIF_KOALA,      "KOALA",    fixed,   koala_claim, koala_floor, nullptr,        nullptr,
     only_its_image, short_read, nullptr, no_words,    no_words,    shows_in_reads, nullptr,
     no_known_crash, nullptr,    nullptr, none_known,  nullptr,     row_at_a_time},
    {FIF_LBM,        "IFF",      ours,    iff_claim,  iff_floor, nullptr,        nullptr,
     only_its_image, short_read, nullptr, no_words,   no_words,  shows_in_reads, nullptr,
     no_known_crash, nullptr,    nullptr, none_known, nullptr,   row_at_a_time},
    {FIF_MNG,
     "MNG",
     ours,
     mng_claim,
     mng_floor,
     nullptr,
     jng_embedded,
     nullptr,
     fails_itself,
     nullptr,
     jpeg_ended_words,
     jpeg_damage_words,
     nullptr,
     nullptr,
     no_known_crash,
     nullptr,
     nullptr,
     none_known,
     nullptr,
     "libpng inflates a row at a time; a JNG inside is weighed as JNG's"},
    {FIF_PBM, "PBM", library, nullptr, pnm_floor, nullptr, nullptr, only_its_image, short_read,
     nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a PAM's header, shown as this one's.
     pam_conceal, nullptr, pnm_misread, pam_mend, nullptr, pam_decoding, nullptr},
    {FIF_PBMRAW, "PBMRAW", library, nullptr, pnm_floor, nullptr, nullptr, only_its_image,
     short_read, nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a PAM's header, shown as this one's.
     pam_conceal, nullptr, pnm_misread, pam_mend, nullptr, pam_decoding, nullptr},
    {FIF_PCD,        "PCD",   library,        nullptr,
     pcd_floor,      nullptr, nullptr,        "FreeImage decodes the base image alone",
     short_read,     nullptr, no_words,       no_words,
     shows_in_reads, nullptr, no_known_crash, pcd_misread,
     pcd_mend,       nullptr, nullptr,        row_at_a_time},
    {FIF_PCX,        "PCX",       library,  nullptr,  pcx_floor, nullptr,        nullptr,
     only_its_image, read_at_end, nullptr,  no_words, no_words,  shows_in_reads, pcx_conceal,
     nullptr,        pcx_misread, pcx_mend, nullptr,  nullptr,   row_at_a_time},
    {FIF_PGM, "PGM", library, nullptr, pnm_floor, nullptr, nullptr, only_its_image, short_read,
     nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a PAM's header, shown as this one's.
     pam_conceal, nullptr, pnm_misread, pam_mend, nullptr, pam_decoding, nullptr},
    {FIF_PGMRAW, "PGMRAW", library, nullptr, pnm_floor, nullptr, nullptr, only_its_image,
     short_read, nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a PAM's header, shown as this one's.
     pam_conceal, nullptr, pnm_misread, pam_mend, nullptr, pam_decoding, nullptr},
    {FIF_PNG, "PNG", library, nullptr, png_floor, nullptr, nullptr, only_its_image, fails_itself,
     nullptr, no_words, no_words, fails_and_says,
     // Not metadata: the gAMA chunk, which FreeImage would apply to the samples.
     png_conceal, nullptr, nullptr, png_mend, nullptr,
     // libpng inflates the image a row at a time; its colour profile whole.
     png_decoding, nullptr},
    {FIF_PPM, "PPM", library, nullptr, pnm_floor, nullptr, nullptr, only_its_image, short_read,
     nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a PAM's header, shown as this one's.
     pam_conceal, nullptr, pnm_misread, pam_mend, nullptr, pam_decoding, nullptr},
    {FIF_PPMRAW, "PPMRAW", library, nullptr, pnm_floor, nullptr, nullptr, only_its_image,
     short_read, nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a PAM's header, shown as this one's.
     pam_conceal, nullptr, pnm_misread, pam_mend, nullptr, pam_decoding, nullptr},
    {FIF_RAS,        "RAS",       library,  nullptr,  ras_floor, nullptr,        nullptr,
     only_its_image, short_read,  nullptr,  no_words, no_words,  shows_in_reads, ras_conceal,
     nullptr,        ras_misread, ras_mend, nullptr,  nullptr,   row_at_a_time},
    {FIF_TARGA,         "TARGA",    library,        nullptr,       targa_floor,
     nullptr,           nullptr,    only_its_image, short_read,    targa_cut,
     targa_ended_words, no_words,   nullptr,        targa_conceal, nullptr,
     targa_misread,     targa_mend, nullptr,        nullptr,       row_at_a_time},
    {FIF_TIFF,      "TIFF",       library,      nullptr,      tiff_floor,         nullptr,
     tiff_embedded, nullptr,      fails_itself, nullptr,      tiff_ended_words,   tiff_damage_words,
     nullptr,       tiff_conceal, nullptr,      tiff_misread, read_tiff_as_meant, nullptr,
     tiff_decoding, nullptr},
    {FIF_WBMP,       "WBMP",     ours,    wbmp_claim, wbmp_floor, nullptr,        nullptr,
     only_its_image, short_read, nullptr, no_words,   no_words,   shows_in_reads, nullptr,
     no_known_crash, nullptr,    nullptr, none_known, nullptr,    row_at_a_time},
    {FIF_PSD, "PSD", library, nullptr, psd_floor, nullptr, nullptr,
     "its thumbnails, which FreeImage also decodes, are kept from it (psd_conceal)", short_read,
     nullptr, no_words, no_words, shows_in_reads, psd_conceal,
     // CMYK and Lab it converts to RGB by its own formulas.
     nullptr, psd_misread, nullptr, nullptr, psd_decoding, nullptr},
    {FIF_CUT,        "CUT",      library, nullptr,    cut_floor, nullptr,        nullptr,
     only_its_image, short_read, nullptr, no_words,   no_words,  shows_in_reads, nullptr,
     no_known_crash, nullptr,    nullptr, none_known, nullptr,   row_at_a_time},
    {FIF_XBM,        "XBM",      ours,    xbm_claim,  xbm_floor, nullptr,        nullptr,
     only_its_image, short_read, nullptr, no_words,   no_words,  shows_in_reads, nullptr,
     no_known_crash, nullptr,    nullptr, none_known, nullptr,   row_at_a_time},
    {FIF_XPM,        "XPM",        library,  nullptr,  xpm_floor, nullptr,        nullptr,
     only_its_image, fails_itself, nullptr,  no_words, no_words,  fails_and_says, nullptr,
     no_known_crash, xpm_misread,  xpm_mend, nullptr,  nullptr,   row_at_a_time},
    {FIF_DDS,        "DDS",       ours,     dds_claim,
     dds_floor,      nullptr,     nullptr,  "FreeImage decodes the first surface alone, no mipmaps",
     short_read,     dds_cut,     no_words, no_words,
     shows_in_reads, dds_conceal, nullptr,  dds_misread,
     dds_mend,       nullptr,     nullptr,  row_at_a_time},
    {FIF_GIF, "GIF", ours, gif_claim, gif_floor, nullptr, nullptr,
     "FreeImage decodes the first frame alone; it and its canvas are the claim", fails_itself,
     nullptr, no_words, no_words, fails_and_says,
     // Not metadata: the blocks after the first frame, where it would fail on them.
     gif_conceal, nullptr, nullptr, gif_mend, nullptr, gif_decoding, nullptr},
    {FIF_HDR, "HDR", library, nullptr, hdr_floor, nullptr, nullptr, only_its_image, short_read,
     nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a resolution string it takes only in its standard form.
     hdr_conceal, nullptr, hdr_misread, hdr_mend, nullptr, hdr_decoding, nullptr},
    {FIF_SGI,        "SGI",       ours,     sgi_claim, sgi_floor, nullptr,        nullptr,
     only_its_image, short_read,  nullptr,  no_words,  no_words,  shows_in_reads, sgi_conceal,
     nullptr,        sgi_misread, sgi_mend, nullptr,   nullptr,   row_at_a_time},
    {FIF_EXR, "EXR", library, nullptr, nullptr,
     "its compressions have no floor worked out here; the claim is weighed against memory",
     // Not inside: the header's own image, whose buffers its header-only read holds.
     exr_embedded, nullptr, short_read, nullptr, no_words, no_words, shows_in_reads,
     // Not metadata: a data window it would crash on, a lone channel it reads as black.
     exr_conceal, nullptr, exr_misread, exr_mend, nullptr,
     // Its block of rows or its tile, as read and inflated (measured).
     exr_decoding, nullptr},
    {FIF_J2K,          "J2K",         ours,           j2k_claim,         jpeg2000_floor,
     nullptr,          nullptr,       only_its_image, fails_itself,      nullptr,
     no_words,         no_words,      fails_and_says, nullptr,           no_known_crash,
     jpeg2000_misread, jpeg2000_mend, nullptr,        jpeg2000_decoding, nullptr},
    {FIF_JP2,          "JP2",         ours,           jp2_claim,         jpeg2000_floor,
     nullptr,          nullptr,       only_its_image, fails_itself,      nullptr,
     no_words,         no_words,      fails_and_says, nullptr,           no_known_crash,
     jpeg2000_misread, jpeg2000_mend, nullptr,        jpeg2000_decoding, nullptr},
    {FIF_PFM,        "PFM",        library, nullptr,    pfm_floor, nullptr,        nullptr,
     only_its_image, fails_itself, nullptr, no_words,   no_words,  fails_and_says, nullptr,
     no_known_crash, nullptr,      nullptr, none_known, nullptr,   row_at_a_time},
    {FIF_PICT,
     "PICT",
     ours,
     pict_claim,
     nullptr,
     "its opcodes may draw any frame in a few bytes; the JPEG inside has its own",
     pict_embedded,
     nullptr,
     read_at_end,
     nullptr,
     jpeg_ended_words,
     jpeg_damage_words,
     nullptr,
     nullptr,
     no_known_crash,
     pict_misread,
     nullptr,
     nullptr,
     nullptr,
     "it decodes a row at a time; the JPEG inside is baseline QuickTime"},
    {FIF_RAW,        "RAW",
     library,        nullptr,
     nullptr,        "each camera maker's layout is its own; the claim is weighed against memory",
     nullptr,        "FreeImage decodes the raw data, not the previews beside it",
     read_at_end,    nullptr,
     no_words,       no_words,
     shows_in_reads, nullptr,
     no_known_crash, nullptr,
     nullptr,        none_known,
     raw_decoding,   nullptr},
    {FIF_WEBP, "WebP", library, webp_canvas_claim, nullptr,
     "lossless WebP's backward references have no useful floor; the claim is weighed against "
     "memory",
     nullptr, "FreeImage decodes the first frame alone; it and its canvas are the claim",
     fails_itself, nullptr, no_words, no_words, fails_and_says, nullptr, no_known_crash, nullptr,
     webp_mend, nullptr,
     // It reads the file whole, which the file's allowance covers, and
     // decodes into the image; a first frame is held beside its canvas.
     webp_decoding, nullptr},
    {FIF_JXR,
     "JPEG-XR",
     library,
     nullptr,
     nullptr,
     "no floor worked out for its transforms; the claim is weighed against memory",
     nullptr,
     only_its_image,
     fails_itself,
     nullptr,
     no_words,
     no_words,
     fails_and_says,
     nullptr,
     no_known_crash,
     nullptr,
     nullptr,
     none_known,
     nullptr,
     "not measured, as FreeImage writes none; jxrlib decodes a band of macroblocks at a time"},

};

}  // namespace

// Gives the table for walking from end to end: the return value points at the first row and count
// is overwritten with the number of rows. The rows belong to this file, so the caller must not
// free them, and indexes run from 0 to count - 1.
const FormatRow* format_rows(std::size_t& count) {
  // The division works because rows is a true array whose length comes from its initialiser, so a
  // new row is counted with no other edit. With the 36 rows above it gives 36. Were rows turned
  // into a pointer, sizeof would measure the pointer and the count would be wrong.
  count = sizeof rows / sizeof rows[0];
  return rows;
}

// Finds a row by its FIF value with a plain scan from the top, so the order of the rows does not
// matter to it. Were a format listed twice, the first row would win and the second would never be
// returned from here.
const FormatRow* format_row(FREE_IMAGE_FORMAT format) {
  for (const FormatRow& row : rows) {
    // The loop variable is a reference, so this is the address of the row in the table itself.
    // Taken by value, it would be the address of a copy that is gone once the function returns.
    if (row.format == format) return &row;
  }
  // A format without a row, FIF_UNKNOWN for one, ends here, so the caller must test for null
  // before using the result.
  return nullptr;
}

FREE_IMAGE_FORMAT format_of_form(ImageSource& source, const char* name) {
  if (ico_form(source)) return FIF_ICO;
  if (bmp_form(source, name)) return FIF_BMP;
  if (const FREE_IMAGE_FORMAT pam = pam_form(source); pam != FIF_UNKNOWN) return pam;
  return FIF_UNKNOWN;
}

// Asks library_said about each word of a list in turn and answers true at the first one it
// confirms, leaving the rest unasked. The list must be non-null and end in nullptr, since no
// length is passed.
bool library_said_any(const char* const* words) {
  // The null entry is the sole stop. A list without one would be read past its end, and a null
  // placed in the middle would hide the words after it.
  for (; *words != nullptr; ++words) {
    if (library_said(*words)) return true;
  }
  // Reached when no word matched or when the list was empty, as no_words is, so a row without
  // words simply gets false.
  return false;
}
