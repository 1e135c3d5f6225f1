// Photoshop image resources, in a PSD's own section or a TIFF's Photoshop
// tag: a run of "8BIM" blocks, each an ID, a name, a size and its data.
#ifndef TURNPIX_FORMATS_PHOTOSHOP_RESOURCES_H
#define TURNPIX_FORMATS_PHOTOSHOP_RESOURCES_H

#include <cstddef>
#include <vector>

struct ResourcesFault {
  static constexpr std::size_t none = ~std::size_t{0};
  const char* why = nullptr;  // null where the resources hold together
  // Where the ID of a thumbnail resource that is at fault stands.
  std::size_t thumbnail_id_at = none;
};

// What is wrong with a block of resources (always big-endian), as FreeImage
// reads them: each from where the last left off, whatever its size says,
// and a raw thumbnail allocated at the sides it claims and filled with its
// rows of WidthBytes, none of it checked.
ResourcesFault photoshop_resources_fault(const std::vector<unsigned char>& block);

// Where, in a block of resources, what FreeImage decodes a thumbnail from
// stands, as it reads them: the ID of each thumbnail resource (1033, 1036),
// and the data of the EXIF resource it reads (1058, else 1059).
struct ResourceThumbnails {
  std::vector<std::size_t> ids;
  std::size_t exif_at = 0;
  std::size_t exif_size = 0;  // 0 where there is none
};
ResourceThumbnails photoshop_thumbnails(const std::vector<unsigned char>& block);

#endif
