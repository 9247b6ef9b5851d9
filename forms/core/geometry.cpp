#include "forms/core/geometry.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>

namespace forms {

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return r.IsEmpty() ? Rect{} : r;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t divisor = c;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  const int64_t half = divisor / 2;
  const int64_t result = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
  if (result > INT_MAX || result < INT_MIN) return -1;
  return static_cast<int>(result);
}

int PlausibleDpi(int reported, int fallback) {
  if (reported >= kMinDpi && reported <= kMaxDpi) return reported;
  return std::clamp(fallback, kMinDpi, kMaxDpi);
}

int WindowDpi(void* window, const DpiSources& sources) {
  int dpi = 0;
  if (sources.window) dpi = sources.window(window);
  if (dpi <= 0 && sources.monitor) dpi = sources.monitor(window);
  if (dpi <= 0 && sources.system) dpi = sources.system();
  return dpi > 0 ? std::clamp(dpi, kMinDpi, kMaxDpi) : kDesignDpi;
}

bool IsPlausibleWindowRect(int left, int top, int right, int bottom) {
  constexpr int64_t kLowest = -32768, kHighest = 32767;
  for (const int64_t v : {left, top, right, bottom})
    if (v < kLowest || v > kHighest) return false;
  return int64_t{right} - left > 0 && int64_t{bottom} - top > 0;
}

}  // namespace forms
