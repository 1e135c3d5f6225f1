// Saves an image as the library's TIFF writer writes it, with the
// compression asked for, and nothing else: built against two FreeImages,
// it shows whether their writers give the same bytes for the same image.
// turnpix itself always saves with the default flags (LZW for every depth
// it writes but 1-bit); this reaches the writer's other codecs and depths.
//
//   save_tiff INPUT OUTPUT lzw|deflate|adobe-deflate|none
#include <FreeImage.h>

#include <cstdio>
#include <cstring>

namespace {

// The save flags for a compression's name, or -1.
int flags_for(const char* compression) {
  static const struct {
    const char* name;
    int flags;
  } known[] = {{"lzw", TIFF_LZW},
               {"deflate", TIFF_DEFLATE},
               {"adobe-deflate", TIFF_ADOBE_DEFLATE},
               {"none", TIFF_NONE}};
  for (const auto& entry : known) {
    if (std::strcmp(entry.name, compression) == 0) return entry.flags;
  }
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const int flags = argc == 4 ? flags_for(argv[3]) : -1;
  if (flags < 0) {
    std::fputs("usage: save_tiff INPUT OUTPUT lzw|deflate|adobe-deflate|none\n", stderr);
    return 2;
  }
  FIBITMAP* image = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
  if (image == nullptr) {
    std::fprintf(stderr, "save_tiff: cannot load %s\n", argv[1]);
    return 1;
  }
  const bool saved = FreeImage_Save(FIF_TIFF, image, argv[2], flags) != FALSE;
  FreeImage_Unload(image);
  return saved ? 0 : 1;
}
