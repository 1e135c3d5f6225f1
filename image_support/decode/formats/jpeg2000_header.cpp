#include "jpeg2000_header.h"

#include <algorithm>

#include "bytes.h"
#include "jp2_boxes.h"

namespace {

using Box = Jp2Box;

// The box's first `most` bytes, or all it holds where it holds fewer.
std::vector<unsigned char> contents_of(ImageSource& source, const Box& box,
                                       std::uint64_t most = 1U << 16U) {
  const std::uint64_t length = box.end - static_cast<std::uint64_t>(box.contents);
  std::vector<unsigned char> bytes(std::min<std::uint64_t>(length, most));
  if (!bytes.empty() && !bytes_at(source, box.contents, bytes.data(), bytes.size())) bytes.clear();
  return bytes;
}

// The boxes OpenJPEG applies or reads inside the header box.
struct HeaderBoxes {
  std::vector<unsigned char> palette;   // pclr
  std::vector<unsigned char> mapping;   // cmap
  std::vector<unsigned char> channels;  // cdef
  bool colour = false;
  std::uint32_t method = 0;
  std::uint32_t enumerated = 0;
};

void read_header_box(ImageSource& source, const Box& header, HeaderBoxes& boxes) {
  for (const Box& box : Jp2Boxes(source, header)) {
    // A palette's entries count, columns and their depths; not its colours.
    if (box.is("pclr")) boxes.palette = contents_of(source, box, 3 + 255);
    if (box.is("cmap")) boxes.mapping = contents_of(source, box);
    if (box.is("cdef")) boxes.channels = contents_of(source, box);
    // The first that says how is the one that counts.
    if (box.is("colr") && !boxes.colour) {
      // Its method, and the colour space it names (not a profile, which may be large).
      const std::vector<unsigned char> colr = contents_of(source, box, 7);
      if (colr.size() >= 3 && (colr[0] == 1 || colr[0] == 2)) {
        boxes.colour = true;
        boxes.method = colr[0];
        if (colr[0] == 1 && colr.size() >= 7) boxes.enumerated = big32(colr.data() + 3);
      }
    }
  }
}

bool read_siz(ImageSource& source, long long at, Jpeg2000Header& header) {
  unsigned char head[4];
  if (!bytes_at(source, at, head, 4) || head[0] != 0xFF || head[1] != 0x51) return false;
  // The segment from its marker, as its offsets are counted.
  std::vector<unsigned char> siz(2 + std::size_t{big16(head + 2)});
  if (siz.size() < 40 || !bytes_at(source, at, siz.data(), siz.size())) return false;
  const unsigned char* s = siz.data();
  header.x1 = big32(s + 6);
  header.y1 = big32(s + 10);
  header.x0 = big32(s + 14);
  header.y0 = big32(s + 18);
  header.tile_width = big32(s + 22);
  header.tile_height = big32(s + 26);
  header.tile_x0 = big32(s + 30);
  header.tile_y0 = big32(s + 34);
  header.components = big16(s + 38);
  if (header.x0 >= header.x1 || header.y0 >= header.y1 || header.components == 0 ||
      40 + 3 * std::size_t{header.components} > siz.size()) {
    return false;
  }
  header.channels.resize(header.components);
  for (std::size_t c = 0; c < header.components; ++c) {
    const unsigned char* component = s + 40 + 3 * c;
    header.channels[c].precision = (component[0] & 0x7FU) + 1;
    header.channels[c].sign = (component[0] & 0x80U) != 0;
    header.channels[c].dx = std::max(component[1], static_cast<unsigned char>(1));
    header.channels[c].dy = std::max(component[2], static_cast<unsigned char>(1));
  }
  return true;
}

// The channels a palette maps the components to, as OpenJPEG makes them:
// each takes the palette column's depth and its component's spacing. A
// palette without its mapping OpenJPEG drops.
void apply_palette(const HeaderBoxes& boxes, Jpeg2000Header& header) {
  if (boxes.palette.size() < 3 || boxes.mapping.empty()) return;
  const std::size_t columns = boxes.palette[2];
  if (columns == 0 || boxes.palette.size() < 3 + columns || boxes.mapping.size() < 4 * columns) {
    return;
  }
  std::vector<Jpeg2000Channel> channels(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    const unsigned component = big16(boxes.mapping.data() + 4 * i);
    if (component >= header.channels.size()) return;  // OpenJPEG refuses it
    channels[i] = header.channels[component];
    channels[i].precision = (boxes.palette[3 + i] & 0x7FU) + 1;
    channels[i].sign = (boxes.palette[3 + i] & 0x80U) != 0;
  }
  header.channels = channels;
}

bool any_premultiplied(const std::vector<unsigned char>& definitions) {
  if (definitions.size() < 2) return false;
  const std::size_t count =
      std::min<std::size_t>(big16(definitions.data()), (definitions.size() - 2) / 6);
  for (std::size_t i = 0; i < count; ++i) {
    if (big16(definitions.data() + 2 + 6 * i + 2) == 2) return true;
  }
  return false;
}

// The JP2 boxes as OpenJPEG reads them, up to the codestream's.
bool read_jp2(ImageSource& source, Jpeg2000Header& header) {
  HeaderBoxes boxes;
  for (const Box& box : Jp2Boxes(source)) {
    if (box.is("jp2h")) read_header_box(source, box, boxes);
    if (!box.is("jp2c")) continue;
    header.codestream = box.contents;
    header.codestream_end = box.end;
    if (!read_siz(source, box.contents + 2, header)) return false;
    apply_palette(boxes, header);
    header.names_colour_space = boxes.colour && boxes.method == 1;
    header.colour_space = boxes.enumerated;
    header.premultiplied = any_premultiplied(boxes.channels);
    return true;
  }
  return false;
}

}  // namespace

bool read_jpeg2000_header(ImageSource& source, Jpeg2000Header& header) {
  unsigned char start[2];
  if (!bytes_at(source, 0, start, 2)) return false;
  if (start[0] != 0xFF || start[1] != 0x4F) return read_jp2(source, header);
  header.codestream = 0;
  header.codestream_end = size_of(source);
  return read_siz(source, 2, header);
}

std::uint64_t jpeg2000_tiles(const Jpeg2000Header& header) {
  if (header.tile_width == 0 || header.tile_height == 0 || header.tile_x0 > header.x0 ||
      header.tile_y0 > header.y0) {
    return 0;
  }
  return times(ceil_div(header.x1 - header.tile_x0, header.tile_width),
               ceil_div(header.y1 - header.tile_y0, header.tile_height));
}
