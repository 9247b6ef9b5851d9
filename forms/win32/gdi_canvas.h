// Executes a paint plan with GDI, and measures text for auto-sized labels in
// the same fonts it draws with. Fonts are made once per face, height and style;
// each picture becomes one device-independent bitmap, made once.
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

  bool AddPictures(const TForm& form);
  void Draw(HDC dc, const std::vector<DrawOp>& plan);
  // Fonts made for one DPI are not reused at another.
  void ReleaseFonts();

  TextExtent Measure(const TFont& font, int pixelHeight, std::u16string_view text) override;

 private:
  struct CachedFont {
    TFont font;
    int pixelHeight;
    HFONT handle;
  };
  struct Picture {
    const TImage* image;
    HBITMAP bitmap;
    int width;
    int height;
  };

  HFONT FontFor(const TFont& font, int pixelHeight);
  const Picture* PictureFor(const TImage* image) const;
  void PaintText(HDC dc, const DrawOp& op);
  void PaintPicture(HDC dc, const DrawOp& op);

  std::vector<CachedFont> fonts_;
  std::vector<Picture> pictures_;
  HDC measureDc_ = nullptr;
  HDC pictureDc_ = nullptr;
};

// Resolves system colours with GetSysColor; indices no system defines are black.
class Win32Palette : public SystemPalette {
 public:
  TColor SystemColor(int index) const override;
};

}  // namespace forms::win32
