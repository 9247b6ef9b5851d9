#include <gtest/gtest.h>

#include <climits>

#include "forms/core/geometry.h"

namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroLikeWindows) {
  struct Case {
    int a, b, c, expected;
  };
  const Case cases[] = {
      {1223, 144, 96, 1835},  // 1834.5
      {826, 144, 96, 1239},
      {-19, 144, 96, -29},    // -28.5: away from zero
      {-11, 144, 96, -17},    // -16.5
      {1, 144, 96, 2},        // 1.5
      {1, 120, 96, 1},        // 1.25
      {3, 120, 96, 4},        // 3.75
      {5, -3, 2, -8},         // -7.5
      {-5, -3, 2, 8},
      {7, 1, -2, -4},         // negative divisor: -3.5
      {0, 144, 96, 0},
      {5, 5, 0, -1},          // division by zero
      {INT_MAX, 2, 1, -1},    // overflow
      {INT_MAX, 96, 96, INT_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(forms::MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(ScaleForDpi, ScalesTheStoredValueToEachDpi) {
  struct Case {
    int stored, dpi, expected;
  };
  const Case cases[] = {
      {1223, 96, 1223}, {1223, 144, 1835}, {1223, 120, 1529},  // 1528.75
      {1223, 168, 2140},  // 2140.25
      {-11, 144, -17},    {-19, 120, -24},    {2, 144, 3},     {3, 144, 5},  // 4.5
  };
  for (const Case& c : cases) EXPECT_EQ(forms::ScaleForDpi(c.stored, c.dpi), c.expected) << c.stored << " at " << c.dpi;
}

// Where the DPI comes from on each Windows: the run-time functions each one
// has, injected; a function that fails (0) hands on to the next.
int Answer120(void*) { return 120; }
int Answer144(void*) { return 144; }
int Fails(void*) { return 0; }
int Answer72(void*) { return 72; }
int System96() { return 96; }
int System168() { return 168; }
int SystemFails() { return 0; }

TEST(WindowDpi, TakesTheBestSourceEachWindowsHas) {
  struct Case {
    const char* windows;
    forms::DpiSources sources;
    int expected;
  };
  const Case cases[] = {
      {"7: the system DPI only", {nullptr, nullptr, System168}, 168},
      {"8.1 and 10 before 1607: the monitor's", {nullptr, Answer144, System96}, 144},
      {"10 1607 and later: the window's own", {Answer120, Answer144, System96}, 120},
      {"the window's own fails: the monitor's", {Fails, Answer144, System96}, 144},
      {"the monitor's fails: the system's", {nullptr, Fails, System168}, 168},
      {"nothing answers: the design DPI", {Fails, Fails, SystemFails}, 96},
      {"below what Windows reports: held to 96", {Answer72, nullptr, System168}, 96},
  };
  for (const Case& c : cases) EXPECT_EQ(forms::WindowDpi(nullptr, c.sources), c.expected) << c.windows;
}

TEST(PlausibleDpi, TakesWhatWindowsCanReportElseTheWindowsOwnHeldToTheRange) {
  struct Case {
    int reported, fallback, expected;
  };
  const Case cases[] = {
      {144, 96, 144}, {96, 144, 96},   {480, 96, 480},  {120, 144, 120},
      {95, 144, 144}, {481, 120, 120}, {0, 144, 144},   {65535, 120, 120},
      {-1, 96, 96},   {0, 0, 96},      {65535, 0, 96},  {0, 1000, 480},
  };
  for (const Case& c : cases)
    EXPECT_EQ(forms::PlausibleDpi(c.reported, c.fallback), c.expected) << c.reported << " / " << c.fallback;
}

TEST(IsPlausibleWindowRect, RefusesEmptyInvertedOverflowingAndOffRangeRectangles) {
  struct Case {
    int left, top, right, bottom;
    bool plausible;
  };
  const Case cases[] = {
      {0, 0, 1239, 872, true},
      {-1920, -8, -8, 1072, true},           // on a monitor left of the primary
      {-32768, -32768, 32767, 32767, true},
      {0, 0, 0, 872, false},                 // empty
      {100, 0, 50, 872, false},              // inverted
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, false},  // right - left overflows an int
      {INT_MAX, 0, INT_MIN, 10, false},             // wraps to a width of 1 in 32 bits
      {0, 0, 40000, 600, false},
      {-40000, 0, 10, 600, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(forms::IsPlausibleWindowRect(c.left, c.top, c.right, c.bottom), c.plausible)
        << c.left << "," << c.top << "," << c.right << "," << c.bottom;
}

TEST(Rect, IntersectAndContainsAreHalfOpen) {
  const forms::Rect a = forms::Rect::FromSize(10, 10, 20, 20);
  EXPECT_TRUE(a.Contains({10, 10}));
  EXPECT_TRUE(a.Contains({29, 29}));
  EXPECT_FALSE(a.Contains({30, 29}));
  EXPECT_FALSE(a.Contains({9, 15}));
  EXPECT_EQ(forms::Intersect(a, forms::Rect{25, 0, 40, 12}), (forms::Rect{25, 10, 30, 12}));
  EXPECT_TRUE(forms::Intersect(a, forms::Rect{30, 30, 40, 40}).IsEmpty());  // touching corners
  EXPECT_TRUE(forms::Intersect(a, forms::Rect{30, 30, 40, 40}) == forms::Rect{});
}

}  // namespace
