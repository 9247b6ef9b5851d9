// Executes a paint plan with GDI, and measures text for auto-sized labels in
// the same fonts it draws with. Fonts are made once per face, height and style.
// Pictures are drawn from their decoded pixels; a stretched one is stretched
// once into a bitmap of the size it is shown, made again only when that size
// changes (a DPI change).
//
// Paint goes through a buffer a band of rows high: each pixel reaches the
// target once, finished, so nothing flickers, and no copy of the whole window
// is kept (at 144 DPI that would be 9 MB).
#pragma once

#include <windows.h>

#include <vector>

#include "forms/core/paint_plan.h"

namespace forms::win32 {

class GdiCanvas : public TextMeasurer {
 public:
  GdiCanvas();
  ~GdiCanvas() override;
  GdiCanvas(const GdiCanvas&) = delete;
  GdiCanvas& operator=(const GdiCanvas&) = delete;

  // Paints `area` of the plan onto dc, band by band.
  void Paint(HDC dc, const std::vector<DrawOp>& plan, const Rect& area);
  // Fonts made for one DPI are not reused at another.
  void ReleaseFonts();

  TextExtent Measure(const TFont& font, int pixelHeight, std::u16string_view text) override;

 private:
  struct CachedFont {
    TFont font;
    int pixelHeight;
    HFONT handle;
  };
  struct ScaledPicture {
    const TImage* image;
    HBITMAP bitmap;
    int width;
    int height;
  };

  static HDC MemoryDc(HDC& dc);
  HFONT FontFor(const TFont& font, int pixelHeight);
  HBITMAP ScaledBitmap(const TImage& image, int width, int height);
  // Draws the operations that touch `area` straight onto dc (when no band can be made).
  void Draw(HDC dc, const std::vector<DrawOp>& plan, const Rect& area);
  void DrawOne(HDC dc, const DrawOp& op);
  void PaintText(HDC dc, const DrawOp& op);
  void PaintPicture(HDC dc, const DrawOp& op);

  std::vector<CachedFont> fonts_;
  std::vector<ScaledPicture> scaled_;
  HDC measureDc_ = nullptr;
  HDC scaledDc_ = nullptr;
  HDC bandDc_ = nullptr;
  HBITMAP bandBitmap_ = nullptr;
  HGDIOBJ bandOld_ = nullptr;
  int bandWidth_ = 0;
};

// Resolves system colours with GetSysColor; indices no system defines are black.
class Win32Palette : public SystemPalette {
 public:
  TColor SystemColor(int index) const override;
};

}  // namespace forms::win32
