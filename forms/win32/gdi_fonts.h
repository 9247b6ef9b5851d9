// The fonts a form is drawn in, made once per face, style and pixel height, and
// the core's text measurer: auto-sized labels are measured in the very fonts
// they are drawn with.
#pragma once

#include <windows.h>

#include <vector>

#include "forms/core/components.h"

namespace forms::win32 {

class GdiFonts : public TextMeasurer {
 public:
  GdiFonts() = default;
  ~GdiFonts() override;
  GdiFonts(const GdiFonts&) = delete;
  GdiFonts& operator=(const GdiFonts&) = delete;

  // The font for `font` at a pixel height; a stock font when it cannot be made.
  HFONT For(const TFont& font, int pixelHeight);
  // Fonts made for one DPI are not reused at another.
  void Release();

  TextExtent Measure(const TFont& font, int pixelHeight, std::u16string_view text) override;

 private:
  // What makes two fonts the same GDI font (the colour is drawn, not made).
  struct Key {
    UString name;
    unsigned style;
    int charset;
    int pixelHeight;
    bool operator==(const Key& o) const {
      return pixelHeight == o.pixelHeight && style == o.style && charset == o.charset && name == o.name;
    }
  };
  struct Cached {
    Key key;
    HFONT handle;
  };

  std::vector<Cached> fonts_;
  HDC measureDc_ = nullptr;
};

}  // namespace forms::win32
