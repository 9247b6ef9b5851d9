// Colours, fonts and decoded pictures: the values components are drawn with.
#pragma once

#include <cstdint>
#include <memory>

#include "forms/core/ustring.h"

namespace forms {

// 0x00BBGGRR for a plain colour; 0xFF0000ii for the system colour with index ii.
// The stored value -1 is therefore the system colour with index 255, which no
// system defines, and resolves to black.
using TColor = uint32_t;

constexpr TColor kSystemColorFlag = 0xFF000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = kSystemColorFlag | 8;
constexpr TColor clBtnFace = kSystemColorFlag | 15;

// System colour indices used for edges and bevels (the Windows COLOR_* values).
enum SystemColorIndex : int {
  kColorWindowText = 8,
  kColorBtnShadow = 16,
  kColorBtnHighlight = 20,
  kColor3DDarkShadow = 21,
  kColor3DLight = 22,
};

inline bool IsSystemColor(TColor c) { return (c & kSystemColorFlag) == kSystemColorFlag; }
inline int SystemColorIndexOf(TColor c) { return static_cast<int>(c & 0xFF); }

// Resolves a system colour index to a plain colour; the platform supplies it
// (GetSysColor on Windows), tests supply a fixed palette.
class SystemPalette {
 public:
  virtual ~SystemPalette() = default;
  virtual TColor SystemColor(int index) const = 0;
  TColor Resolve(TColor c) const { return IsSystemColor(c) ? SystemColor(SystemColorIndexOf(c)) : c; }
};

enum FontStyle : unsigned { fsBold = 1u, fsItalic = 2u, fsUnderline = 4u, fsStrikeOut = 8u };

constexpr int kDefaultCharset = 1;  // DEFAULT_CHARSET

// A font as stored: Height follows the Windows convention (negative: character
// height in pixels without internal leading) at 96 DPI.
struct TFont {
  UString Name = u"Tahoma";
  int Height = -11;
  unsigned Style = 0;
  TColor Color = clWindowText;
  int Charset = kDefaultCharset;
};

// A decoded picture: 32-bit pixels, blue-green-red-unused in memory, top row first,
// the layout a top-down Windows DIB section takes as it is.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::unique_ptr<uint32_t[]> pixels;  // width * height, not zero-filled before decoding

  size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

}  // namespace forms
