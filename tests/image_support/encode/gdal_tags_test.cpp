// GDAL's tags read whichever way libtiff knows them, and its statistics
// taken out of its metadata item by item, the rest as it was.
#include "gdal_tags.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "test_support.h"
#include "tiff_files.h"

namespace {

TEST(GdalTags, StatisticsGoItemByItemAndTheRestStays) {
  const std::string description =
      "  <Item name=\"DESCRIPTION\" sample=\"0\" role=\"description\">depth</Item>\n";
  const std::string statistics =
      "  <Item name=\"STATISTICS_MINIMUM\" sample=\"0\">-3.5</Item>\n"
      "\t<Item name=\"STATISTICS_MAXIMUM\" sample=\"1\"/>\n";
  const struct {
    std::string metadata;
    std::string kept;
    bool statistics;
  } cases[] = {
      {"<GDALMetadata>\n" + statistics + description + statistics + "</GDALMetadata>\n",
       "<GDALMetadata>\n" + description + "</GDALMetadata>\n", true},
      // Nothing left to say: no tag at all, as GDAL writes none.
      {"<GDALMetadata>\n" + statistics + "</GDALMetadata>\n", "", true},
      {"<GDALMetadata>\n" + description + "</GDALMetadata>\n",
       "<GDALMetadata>\n" + description + "</GDALMetadata>\n", false},
      // A name that only begins like one, and text of another shape, stay.
      {"<GDALMetadata><Item name=\"MY_STATISTICS_MEAN\">1</Item></GDALMetadata>",
       "<GDALMetadata><Item name=\"MY_STATISTICS_MEAN\">1</Item></GDALMetadata>", false},
      {"<GDALMetadata><Item name=\"STATISTICS_MEAN\">1",
       "<GDALMetadata><Item name=\"STATISTICS_MEAN\">1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_statistics(c.metadata), c.kept) << c.metadata;
    EXPECT_EQ(holds_statistics(c.metadata), c.statistics) << c.metadata;
  }
}

// Without the definitions, libtiff reads each tag as an anonymous field,
// passed with its count; with them, as a string.
TEST(GdalTags, ReadAsAnonymousFieldsAndAsDefinedOnes) {
  TempDir work;
  const std::string metadata = "<GDALMetadata>\n  <Item name=\"AREA\">x</Item>\n</GDALMetadata>\n";
  {
    TIFF* tiff = create_tiff(work / "gdal.tif", "w");
    ASSERT_NE(tiff, nullptr);
    static const TIFFFieldInfo fields[] = {
        {42112, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoData")}};
    TIFFMergeFieldInfo(tiff, fields, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, 42113, "-9999");
    TIFFSetField(tiff, 42112, metadata.c_str());
    unsigned char pixel = 0;
    ASSERT_EQ(TIFFWriteScanline(tiff, &pixel, 0, 0), 1);
    TIFFClose(tiff);
  }
  const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  for (const bool defined : {false, true}) {
    SCOPED_TRACE(defined ? "defined" : "anonymous");
    if (defined) define_gdal_tags();
    TIFF* tiff = open_tiff(work / "gdal.tif");
    ASSERT_NE(tiff, nullptr);
    const TIFFField* field = TIFFFindField(tiff, 42113, TIFF_ANY);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(TIFFFieldPassCount(field) == 0, defined);
    const GdalTags tags = gdal_tags_in(tiff);
    EXPECT_EQ(tags.nodata, "-9999");
    EXPECT_EQ(tags.metadata, metadata);
    TIFFClose(tiff);
  }
  TIFFSetWarningHandler(warnings);
}

}  // namespace
