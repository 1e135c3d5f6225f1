// turnpix: rotates one image by a whole number of degrees and writes the
// result to rotated.tif in the current working directory.
//
// Every message goes to standard output through C stdio, the same stream the
// library message sink writes to, so lines keep the order they were written
// in. Standard output is line-buffered from the start, whatever it is: the
// library may still crash on a hostile file, and what was said before that
// must not be lost.

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "gdal_tags.h"
#include "image_support.h"
#include "rotation_request.h"
#include "rotation_run.h"
#include "supervisor.h"

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#ifdef FREEIMAGE_LIB
  // A static FreeImage registers its formats only when asked to, and wants to
  // be asked to let them go at the end.
  FreeImage_Initialise(FALSE);
  std::atexit(FreeImage_DeInitialise);
#endif
  FreeImage_SetOutputMessage(print_library_message);
  route_tiff_messages_to_sink();
  define_gdal_tags();

  const auto read = read_rotation_request(argc, argv);
  if (const auto* refusal = std::get_if<Refusal>(&read)) {
    std::printf("%s", refusal->line);
    return refusal->status;
  }
  // The input is opened here and decoded by a confined worker, which alone
  // meets the image's bytes.
  RotationRequest request = std::get<RotationRequest>(read);
  return run_in_confined_worker(request.input_path, OUTPUT_FILE_NAME, rotate_in_worker, &request);
}
