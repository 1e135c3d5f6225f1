// The words of the libraries turnpix matches: what FreeImage, libjpeg and
// libtiff say of a file cut short or damaged, and of what they do not know.
// They are the libraries' own, so a version that words them otherwise would
// pass a cut file off as whole: each names its library, and a test finds
// each in the installed library. As of Debian 12's and 13's libjpeg-turbo
// 2.1.5, libtiff 4.5.0 and 4.7.0, and FreeImage 3.18.0.
#ifndef TURNPIX_LIBRARY_WORDS_H
#define TURNPIX_LIBRARY_WORDS_H

enum class Library { libjpeg, libtiff, freeimage };

struct LibraryWord {
  Library library = Library::freeimage;
  // As the library has them, or their start where it goes on with a
  // figure (a marker's number after its "0x"); null at the end of a list.
  const char* words = nullptr;
};

// Lists of words, each ending with an empty entry.
extern const LibraryWord no_library_words[];
extern const LibraryWord jpeg_ended_words[];
extern const LibraryWord jpeg_damage_words[];
extern const LibraryWord tiff_ended_words[];
extern const LibraryWord tiff_damage_words[];
extern const LibraryWord targa_ended_words[];

// FreeImage's JPEG 2000 reader, of a codestream whose components it does
// not take together.
extern const LibraryWord jpeg2000_only_the_first;
// libtiff's words for a tag it has no definition of: noise on every TIFF
// FreeImage asks about its EXIF tags (4.5: "Internal error, unknown tag
// 0x829a", 4.7: "Warning, unknown tag 0x829a"), and on reading a directory.
extern const LibraryWord libtiff_unknown_tag;
extern const LibraryWord libtiff_unknown_field;
// libtiff's words for samples beyond the colour that no ExtraSamples tag
// accounts for.
extern const LibraryWord libtiff_extra_samples_unsaid;

// Every list above, and every single word, for the test; each ends with a
// null.
extern const LibraryWord* const every_library_word_list[];
extern const LibraryWord* const every_single_library_word[];

#endif
