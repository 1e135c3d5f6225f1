// Converts an image that FreeImage reads into PNG, for the pictures in docs/.
#include <cstdio>

#include "image_support.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fputs("Usage: to_png INPUT OUTPUT.png\n", stderr);
    return 2;
  }
  FreeImage_SetOutputMessage(print_library_message);
  route_tiff_messages_to_sink();
  FIBITMAP* image = load_any_image(argv[1], 0);
  if (image == nullptr) {
    std::fprintf(stderr, "to_png: could not load %s\n", argv[1]);
    return 1;
  }
  const bool saved = FreeImage_Save(FIF_PNG, image, argv[2], PNG_Z_BEST_COMPRESSION) != 0;
  FreeImage_Unload(image);
  if (!saved) std::fprintf(stderr, "to_png: could not save %s\n", argv[2]);
  return saved ? 0 : 1;
}
