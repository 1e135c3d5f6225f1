// The best each compression scheme can do, from how it codes: a file that
// claims more pixels than its data could hold at that rate is no such file.
#ifndef TURNPIX_FORMATS_COMPRESSION_H
#define TURNPIX_FORMATS_COMPRESSION_H

#include <cstdint>

// deflate (PNG, ZIP in TIFF and PSD): at most 1032 bytes out for a byte in;
// zlib's documentation gives 1032:1 as the limit of the format.
constexpr std::uint64_t deflate_best = 1032;
// LZW (TIFF): every code is at least 9 bits and stands for a string of at
// most 4096 bytes, the size of the code table: 8 * 4096 / 9 = 3640.9 : 1.
constexpr std::uint64_t tiff_lzw_best = 3641;
// LZW (GIF): codes of at least 3 bits (a minimum code size of 2) for at
// most 4096 pixels each: 8 * 4096 / 3 = 10922.7 pixels a byte.
constexpr std::uint64_t gif_lzw_best = 10923;
// PackBits (TIFF, PSD, IFF's ByteRun1) and TGA's run-length packets: a
// header byte and one value stand for at most 128 of them.
constexpr std::uint64_t packbits_run = 128;
// PCX: a count byte and a value byte stand for at most 63 bytes.
constexpr std::uint64_t pcx_run = 63;
// Sun raster's byte encoding: the escape, a count and a value for at most 256 bytes.
constexpr std::uint64_t ras_run = 256;
// Dr. Halo CUT: a count byte and a value for at most 127 pixels.
constexpr std::uint64_t cut_run = 127;
// Zstandard: a block holds at most 128 KiB of output, and the least block,
// a run of one byte, takes a 3-byte header and that byte.
constexpr std::uint64_t zstd_best = 128 * 1024 / 4;
// CCITT run lengths (TIFF's fax compressions, a row coded by itself): the
// code that stands for the most pixels a bit, white's 6 bits for 1664,
// holds 277.3 a bit.
constexpr std::uint64_t fax_run_bit = 278;
// Radiance HDR: a scan line of 8 to 32767 pixels may be coded as four
// run-length channels behind a 4-byte mark, a run at most 127 long and two
// bytes; FreeImage reads every other scan line flat, 4 bytes a pixel.
constexpr std::uint64_t hdr_run = 127;

#endif
