// Converts an image that FreeImage reads into PNG, for the pictures in docs/.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "image_support.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fputs("Usage: to_png INPUT OUTPUT.png\n", stderr);
    return 2;
  }
  FreeImage_SetOutputMessage(print_library_message);
  route_tiff_messages_to_sink();
  const int descriptor = open(argv[1], O_RDONLY | O_CLOEXEC);
  ImageSource input = file_source(descriptor);
  FIBITMAP* image = descriptor < 0 ? nullptr : load_any_image(input, argv[1], 0).image;
  if (descriptor >= 0) close(descriptor);
  if (image == nullptr) {
    std::fprintf(stderr, "to_png: could not load %s\n", argv[1]);
    return 1;
  }
  const bool saved = FreeImage_Save(FIF_PNG, image, argv[2], PNG_Z_BEST_COMPRESSION) != 0;
  FreeImage_Unload(image);
  if (!saved) std::fprintf(stderr, "to_png: could not save %s\n", argv[2]);
  return saved ? 0 : 1;
}
