// GDAL's two private TIFF tags beside a GeoTIFF's georeference: its NoData
// value (42113) and its metadata (42112, XML items, per-band statistics
// among them), both ASCII. FreeImage knows neither: it reads them into no
// metadata and writes neither, and libtiff, which has no definition of
// them, reports each as an unknown field. turnpix defines them to libtiff,
// reads them from the source's first directory, keeps them with the image
// and writes them into the result.
#ifndef TURNPIX_GDAL_TAGS_H
#define TURNPIX_GDAL_TAGS_H

#include <FreeImage.h>
#include <tiffio.h>

#include <string>

#include "output_sink.h"

struct GdalTags {
  std::string nodata;    // as GDAL writes it, "-9999" or "nan"; empty for none
  std::string metadata;  // the whole <GDALMetadata> element; empty for none
  bool empty() const { return nodata.empty() && metadata.empty(); }
};

// Defines both tags to libtiff for every TIFF it opens from now on, so that
// it reads and writes them as ASCII and says nothing of them. Once is
// enough; more calls change nothing.
void define_gdal_tags();

// The tags of `tiff`'s current directory, read whichever way libtiff knows
// them: as defined above, or as the anonymous fields of a directory read
// without the definitions.
GdalTags gdal_tags_in(TIFF* tiff);

// Kept with `image`'s own metadata (the library's custom model, which no
// writer of its writes), so that the library's copies of the metadata carry
// them; read back from it.
void keep_gdal_tags(FIBITMAP* image, const GdalTags& tags);
GdalTags gdal_tags_of(FIBITMAP* image);

// Whether the metadata holds GDAL's band statistics (STATISTICS_MINIMUM,
// _MAXIMUM, _MEAN, _STDDEV, _VALID_PERCENT and the like) in items of the
// shape GDAL writes, and the metadata without them: empty where no other
// item is left.
bool holds_statistics(const std::string& metadata);
std::string without_statistics(const std::string& metadata);

// Sets `tags` in the TIFF file just written to `sink` and rewrites its first
// directory, through libtiff, whose reports reach the message sink. False
// when libtiff cannot, or a read, write or seek of the file failed.
bool write_gdal_tags(OutputSink& sink, const GdalTags& tags);

#endif
