#include "text_formats.h"

#include <cstdio>

namespace {
// A header of defines or a comment longer than this is no header at all;
// the text is not kept in memory for ever.
constexpr std::size_t text_kept_at_most = 1 << 20;
}  // namespace

std::string text_up_to(ImageSource& source, char stop) {
  std::string text;
  if (seek_image_source(source, 0, SEEK_SET) != 0) return text;
  char block[4096];
  for (;;) {
    const std::size_t got = read_image_source(source, block, sizeof block);
    const std::string part(block, got);
    const std::size_t at = part.find(stop);
    if (at != std::string::npos) return text + part.substr(0, at + 1);
    text += part;
    if (got < sizeof block || text.size() >= text_kept_at_most) return text;
  }
}
