// Rectangles and DPI arithmetic. Layout values are stored at 96 DPI and every
// scaled value is computed from the stored one, never from an already scaled one,
// so that a round trip through other DPIs cannot drift.
#pragma once

namespace forms {

constexpr int kDesignDpi = 96;

struct Point {
  int x = 0;
  int y = 0;
};

// Half-open: contains x in [left, right) and y in [top, bottom).
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  static Rect FromSize(int left, int top, int width, int height) {
    return {left, top, left + width, top + height};
  }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  Rect Inflate(int d) const { return {left - d, top - d, right + d, bottom + d}; }
  bool operator==(const Rect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// The empty rectangle where they do not overlap.
Rect Intersect(const Rect& a, const Rect& b);

// a * b / c rounded to the nearest integer, halves away from zero, with a 64-bit
// intermediate; -1 when c is 0 or the result does not fit. This is the rounding of
// the Windows MulDiv, used for all DPI scaling.
int MulDiv(int a, int b, int c);

inline int ScaleForDpi(int value96, int dpi) { return MulDiv(value96, dpi, kDesignDpi); }

// What Windows reports as a DPI: 100 % to 500 % scaling.
constexpr int kMinDpi = 96;
constexpr int kMaxDpi = 480;

// A DPI from outside the program (a message's wParam) when Windows could have
// reported it, else the fallback (the window's own DPI), itself held to the range.
int PlausibleDpi(int reported, int fallback);

// Where a window's DPI can come from, best first. Each source answers for the
// window, 0 when it cannot; a source this Windows lacks is null (the window's
// own DPI from Windows 10 1607 on, its monitor's from 8.1, the system's always).
struct DpiSources {
  int (*window)(void* window) = nullptr;
  int (*monitor)(void* window) = nullptr;
  int (*system)() = nullptr;
};

// The first answer of the sources, held to what Windows reports; 96 when none answers.
int WindowDpi(void* window, const DpiSources& sources);

// Whether a rectangle from outside (a message's lParam) can be a window's place:
// its sides, computed without overflow, are positive and it lies within the
// signed 16-bit coordinates that window positions have.
bool IsPlausibleWindowRect(int left, int top, int right, int bottom);

}  // namespace forms
