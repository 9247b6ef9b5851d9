// Executes a paint plan with GDI. Pictures are drawn from their decoded pixels,
// a stretched one from its stretched copy.
//
// Paint goes through a buffer a band of rows high: each pixel reaches the
// target once, finished, so nothing flickers, and no copy of the whole window
// is kept (at 144 DPI that would be 9 MB).
#pragma once

#include <windows.h>

#include <vector>

#include "forms/core/paint_plan.h"
#include "forms/win32/gdi_fonts.h"
#include "forms/win32/stretched_pictures.h"

namespace forms::win32 {

class GdiPainter {
 public:
  explicit GdiPainter(GdiFonts& fonts) : fonts_(fonts) {}
  ~GdiPainter();
  GdiPainter(const GdiPainter&) = delete;
  GdiPainter& operator=(const GdiPainter&) = delete;

  // Paints `area` of the plan onto dc, band by band.
  void Paint(HDC dc, const std::vector<DrawOp>& plan, const Rect& area);

 private:
  bool EnsureBand(HDC dc, int width);
  // Draws the operations that touch `area` straight onto dc (when no band can be made).
  void Draw(HDC dc, const std::vector<DrawOp>& plan, const Rect& area);
  void DrawOne(HDC dc, const DrawOp& op);
  void PaintText(HDC dc, const DrawOp& op);
  void PaintPicture(HDC dc, const DrawOp& op);

  GdiFonts& fonts_;
  StretchedPictures stretched_;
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
