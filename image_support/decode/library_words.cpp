#include "library_words.h"

const LibraryWord no_library_words[] = {{}};

// libjpeg's messages (jerror.h), as FreeImage passes them on: for the end
// of the data.
const LibraryWord jpeg_ended_words[] = {
    {Library::libjpeg, "Premature end of JPEG file"},
    {Library::libjpeg, "Corrupt JPEG data: premature end of data segment"},
    {},
};

// libjpeg passes FreeImage its first warning alone: those that only the
// header could give are kept from it (jpeg_conceal), so that the first it
// hears is of the image data. Bytes passed over before any marker but the
// last say that a scan did not take its data; the errors FreeImage stops at
// say why it stopped.
const LibraryWord jpeg_damage_words[] = {
    {Library::libjpeg, "Corrupt JPEG data: bad Huffman code"},
    {Library::libjpeg, "Corrupt JPEG data: bad arithmetic code"},
    {Library::libjpeg, "instead of RST"},
    {Library::libjpeg, "Invalid SOS parameters for sequential JPEG"},
    {Library::libjpeg, "Inconsistent progression sequence"},
    {Library::libjpeg, "extraneous bytes before marker 0x0"},
    {Library::libjpeg, "extraneous bytes before marker 0x1"},
    {Library::libjpeg, "extraneous bytes before marker 0x2"},
    {Library::libjpeg, "extraneous bytes before marker 0x3"},
    {Library::libjpeg, "extraneous bytes before marker 0x4"},
    {Library::libjpeg, "extraneous bytes before marker 0x5"},
    {Library::libjpeg, "extraneous bytes before marker 0x6"},
    {Library::libjpeg, "extraneous bytes before marker 0x7"},
    {Library::libjpeg, "extraneous bytes before marker 0x8"},
    {Library::libjpeg, "extraneous bytes before marker 0x9"},
    {Library::libjpeg, "extraneous bytes before marker 0xa"},
    {Library::libjpeg, "extraneous bytes before marker 0xb"},
    {Library::libjpeg, "extraneous bytes before marker 0xc"},
    {Library::libjpeg, "extraneous bytes before marker 0xd0"},
    {Library::libjpeg, "extraneous bytes before marker 0xd1"},
    {Library::libjpeg, "extraneous bytes before marker 0xd2"},
    {Library::libjpeg, "extraneous bytes before marker 0xd3"},
    {Library::libjpeg, "extraneous bytes before marker 0xd4"},
    {Library::libjpeg, "extraneous bytes before marker 0xd5"},
    {Library::libjpeg, "extraneous bytes before marker 0xd6"},
    {Library::libjpeg, "extraneous bytes before marker 0xd7"},
    {Library::libjpeg, "extraneous bytes before marker 0xd8"},
    {Library::libjpeg, "extraneous bytes before marker 0xda"},
    {Library::libjpeg, "extraneous bytes before marker 0xdb"},
    {Library::libjpeg, "extraneous bytes before marker 0xdc"},
    {Library::libjpeg, "extraneous bytes before marker 0xdd"},
    {Library::libjpeg, "extraneous bytes before marker 0xde"},
    {Library::libjpeg, "extraneous bytes before marker 0xdf"},
    {Library::libjpeg, "extraneous bytes before marker 0xe"},
    {Library::libjpeg, "extraneous bytes before marker 0xf"},
    {Library::libjpeg, "Bogus "},
    {Library::libjpeg, "Invalid JPEG file structure"},
    {Library::libjpeg, "Invalid component ID"},
    {Library::libjpeg, "Invalid progressive parameters"},
    {Library::libjpeg, "Unsupported JPEG process"},
    {Library::libjpeg, "Didn't expect more than one scan"},
    {Library::libjpeg, "was not defined"},
    {Library::libjpeg, "Huffman code size table overflow"},
    {Library::libjpeg, "Missing Huffman code table entry"},
    {Library::libjpeg, "Sampling factors too large"},
    {Library::libjpeg, "Too many color components"},
    {Library::libjpeg, "Empty JPEG image"},
    {Library::libjpeg, "JPEG datastream contains no image"},
    {},
};

// For strips or tiles libtiff could not read whole: FreeImage keeps going
// with the buffer it had. libjpeg's words come through libtiff's JPEG codec.
const LibraryWord tiff_ended_words[] = {
    {Library::libtiff, "Read error at"},
    {Library::libtiff, "Read error on strip"},
    {Library::libtiff, "Seek error at scanline"},
    {Library::libtiff, "Not enough data"},
    {Library::libtiff, "Premature EOF"},
    {Library::libjpeg, "Premature end of JPEG"},
    {Library::libjpeg, "premature end of data segment"},
    {},
};

// And for data that would not decode.
const LibraryWord tiff_damage_words[] = {
    {Library::libtiff, "Decoding error at scanline"},
    {Library::libtiff, "Corrupted LZW table"},
    {Library::libtiff, "cannot be read due to previous error"},
    {Library::libtiff, "Error in ZSTD_decompress"},
    {Library::libtiff, "Bad code word"},
    {Library::libtiff, "Premature EOL"},
    {Library::libtiff, "Invalid data for scanline"},
    // FreeImage's own, after libtiff failed a strip.
    {Library::freeimage, "Image may be incomplete or contain invalid data"},
    {},
};

// FreeImage's TARGA reader, for run-length data that runs past the end.
const LibraryWord targa_ended_words[] = {
    {Library::freeimage, "Image data corrupted"},
    {},
};

const LibraryWord jpeg2000_only_the_first = {Library::freeimage, "Only the first will be loaded"};
const LibraryWord libtiff_unknown_tag = {Library::libtiff, "unknown tag "};
const LibraryWord libtiff_unknown_field = {Library::libtiff, "Unknown field"};
const LibraryWord libtiff_extra_samples_unsaid = {Library::libtiff,
                                                  "Sum of Photometric type-related color channels"};

const LibraryWord* const every_library_word_list[] = {jpeg_ended_words,  jpeg_damage_words,
                                                      tiff_ended_words,  tiff_damage_words,
                                                      targa_ended_words, nullptr};
const LibraryWord* const every_single_library_word[] = {
    &jpeg2000_only_the_first, &libtiff_unknown_tag, &libtiff_unknown_field,
    &libtiff_extra_samples_unsaid, nullptr};
