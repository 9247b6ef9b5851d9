#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "fakes.h"
#include "forms/core/jpeg.h"

namespace {

forms::JpegResult Decode(const std::string& bytes) {
  return forms::DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string RegressionFile(const std::string& name) {
  return testing_support::ReadFile(std::string(STAGEMENU_JPEG_REGRESSIONS) + "/" + name);
}

struct DecodeCost {
  bool ok;
  char error[96];
  double milliseconds;
  long peakGrowthKb;  // how far the resident set rose above what it was when decoding began
};

std::string UnitDataFile(const std::string& name) {
  return testing_support::ReadFile(std::string(STAGEMENU_UNIT_DATA) + "/" + name);
}

// Decodes in a child process, so that the resident set's high-water mark is the
// decode's alone: a fresh process starts its mark at what it inherits. The child
// first decodes two good pictures (baseline and progressive), so that the pages of
// the decoder's code it faults in are not counted as the damaged picture's cost.
DecodeCost MeasureDecode(const std::string& bytes) {
  const std::string warmUp[] = {testing_support::ReadFile(testing_support::PicturePath("Image1.jpg")),
                                UnitDataFile("progressive-32-scans.jpg")};
  int channel[2];
  EXPECT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  if (child == 0) {
    for (const std::string& good : warmUp)
      if (!Decode(good).ok) _exit(2);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const forms::JpegResult result = Decode(bytes);
    const auto end = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &after);
    DecodeCost cost{result.ok, {}, std::chrono::duration<double, std::milli>(end - start).count(),
                    after.ru_maxrss - before.ru_maxrss};
    std::strncpy(cost.error, result.error.c_str(), sizeof cost.error - 1);
    const bool written = write(channel[1], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  DecodeCost cost{};
  const bool read_all = read(channel[0], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the measuring child failed";
  return cost;
}

TEST(DecodeJpeg, DecodesARealPictureWhole) {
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

// A 48 x 16 picture of a red, a green and a blue square (quality 100, no
// chroma subsampling): each pixel is 0x00RRGGBB, i.e. blue, green, red in
// memory, as a Windows DIB wants it; swapped channels fail here.
TEST(DecodeJpeg, PutsEachChannelWhereADibTakesIt) {
  const forms::JpegResult result = Decode(UnitDataFile("red-green-blue.jpg"));
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.bitmap.width, 48);
  ASSERT_EQ(result.bitmap.height, 16);
  struct Square {
    int x;
    int red, green, blue;
  };
  const Square squares[] = {{8, 255, 0, 0}, {24, 0, 255, 0}, {40, 0, 0, 255}};
  for (const Square& sq : squares) {
    const uint32_t pixel = result.bitmap.At(sq.x, 8);
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), sq.red, 3) << "x " << sq.x;
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), sq.green, 3) << "x " << sq.x;
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), sq.blue, 3) << "x " << sq.x;
  }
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

// Before decoding stopped at the first warning and the pixel count was capped,
// the first of these cost 256 MB and a quarter of a second: libjpeg decoded the
// missing rows as grey into a buffer of the size the header claimed.
TEST(DecodeJpeg, DamagedPicturesFailInMillisecondsAndLittleMemory) {
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"truncated-8192x8192.jpg", "picture too large (8192x8192)"},  // 1.1 KB of an 8192 x 8192 file
      {"truncated-1024x1024.jpg", "Premature end of JPEG file"},     // within the cap, cut after 1.1 KB
      {"progressive-66-scans.jpg", "more than 32 scans"},
  };
  constexpr double kMaxMilliseconds = 50;
  // The kernel's resident-set counters are per-CPU approximations, a few hundred KB
  // off; the in-cap picture's whole buffer would be 4096 KB, the 8192 x 8192 one's 256 MB.
  constexpr long kMaxGrowthKb = 2048;
  for (const Case& c : cases) {
    const std::string bytes = RegressionFile(c.file);
    ASSERT_GT(bytes.size(), 1000u) << c.file;
    const DecodeCost cost = MeasureDecode(bytes);
    EXPECT_FALSE(cost.ok) << c.file;
    EXPECT_STREQ(cost.error, c.error) << c.file;
    EXPECT_LT(cost.milliseconds, kMaxMilliseconds) << c.file;
    EXPECT_LT(cost.peakGrowthKb, kMaxGrowthKb) << c.file;
  }
}

TEST(DecodeJpeg, AcceptsProgressivePicturesUpToTheScanLimit) {
  // Image1 in 32 scans (each AC coefficient of the luminance in a scan of its own).
  const std::string bytes = UnitDataFile("progressive-32-scans.jpg");
  const forms::JpegResult result = Decode(bytes);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.bitmap.width, 78);
  EXPECT_EQ(result.bitmap.height, 89);
}

TEST(DecodeJpeg, RefusesPicturesOverEitherLimitBeforeAllocating) {
  // Image1's header with other dimensions; its scan data does not fit them, so a
  // picture within the limits fails later, for another reason.
  const std::string good = testing_support::ReadFile(testing_support::PicturePath("Image1.jpg"));
  const size_t sof = good.find("\xFF\xC0", 2, 2);
  ASSERT_NE(sof, std::string::npos);
  struct Case {
    unsigned width, height;
    bool refused;
  };
  const Case cases[] = {
      {60000, 60000, true}, {4097, 16, true},    {16, 4097, true},   {4096, 256, false},
      {4096, 257, true},    {1024, 1024, false}, {1025, 1024, true},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    bytes[sof + 5] = static_cast<char>(c.height >> 8), bytes[sof + 6] = static_cast<char>(c.height & 0xFF);
    bytes[sof + 7] = static_cast<char>(c.width >> 8), bytes[sof + 8] = static_cast<char>(c.width & 0xFF);
    const forms::JpegResult result = Decode(bytes);
    const std::string tooLarge = "picture too large (" + std::to_string(c.width) + "x" + std::to_string(c.height) + ")";
    EXPECT_FALSE(result.ok) << c.width << "x" << c.height;
    EXPECT_EQ(result.error == tooLarge, c.refused) << c.width << "x" << c.height << ": " << result.error;
  }
}

}  // namespace
