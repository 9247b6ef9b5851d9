#include <gtest/gtest.h>

#include "fakes.h"
#include "forms/core/jpeg.h"

namespace {

forms::JpegResult Decode(const std::string& bytes) {
  return forms::DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(DecodeJpeg, DecodesARealPictureToBlueGreenRedPixels) {
  const std::string bytes = testing_support::ReadFile(testing_support::PicturePath("Image13.jpg"));
  const forms::JpegResult result = Decode(bytes);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.bitmap.width, 433);
  EXPECT_EQ(result.bitmap.height, 138);
  ASSERT_TRUE(result.bitmap.pixels);
  ASSERT_EQ(result.bitmap.PixelCount(), 433u * 138u);
  // Not a flat grey fill: a truncated decode would leave rows of one colour.
  EXPECT_NE(result.bitmap.At(10, 10), result.bitmap.At(216, 69));
}

TEST(DecodeJpeg, ReportsDamageInsteadOfExitingOrShowingGrey) {
  const std::string good = testing_support::ReadFile(testing_support::PicturePath("Image1.jpg"));
  ASSERT_GT(good.size(), 600u);
  std::string corruptScan = good;
  for (size_t i = good.size() / 2; i < good.size() / 2 + 40; ++i) corruptScan[i] = static_cast<char>(0xFF);
  std::string badMarker = good;
  badMarker[2] = 0x00;  // the first marker after SOI
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not a JPEG", "GIF89a........................"},
      {"only the start marker", std::string("\xFF\xD8", 2)},
      {"cut in the header", good.substr(0, 100)},
      {"cut in the scan", good.substr(0, good.size() / 2)},
      {"missing the end marker", good.substr(0, good.size() - 2)},
      {"corrupt scan data", corruptScan},
      {"bad marker", badMarker},
  };
  for (const Case& c : cases) {
    const forms::JpegResult result = Decode(c.bytes);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_FALSE(result.error.empty()) << c.name;
    EXPECT_FALSE(result.bitmap.pixels) << c.name;
  }
}

TEST(DecodeJpeg, RefusesHugePicturesBeforeAllocating) {
  // A valid header that claims 60000 x 60000 pixels; no scan data follows.
  std::string bytes = testing_support::ReadFile(testing_support::PicturePath("Image1.jpg"));
  const size_t sof = bytes.find("\xFF\xC0", 2, 2);
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 5] = static_cast<char>(0xEA), bytes[sof + 6] = 0x60;  // height 60000
  bytes[sof + 7] = static_cast<char>(0xEA), bytes[sof + 8] = 0x60;  // width 60000
  const forms::JpegResult result = Decode(bytes);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "picture too large (60000x60000)");
}

}  // namespace
