#include "forms/win32/gdi_fonts.h"

#include "forms/win32/win32_text.h"

namespace forms::win32 {

GdiFonts::~GdiFonts() {
  Release();
  if (measureDc_) DeleteDC(measureDc_);
}

void GdiFonts::Release() {
  for (const Cached& f : fonts_) DeleteObject(f.handle);
  fonts_.clear();
}

HFONT GdiFonts::For(const TFont& font, int pixelHeight) {
  const Key key{font.Name, font.Style, font.Charset, pixelHeight};
  for (const Cached& f : fonts_)
    if (f.key == key) return f.handle;
  HFONT handle = CreateFontW(pixelHeight, 0, 0, 0, (font.Style & fsBold) ? FW_BOLD : FW_NORMAL,
                             (font.Style & fsItalic) != 0, (font.Style & fsUnderline) != 0,
                             (font.Style & fsStrikeOut) != 0, static_cast<BYTE>(font.Charset), OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Wide(font.Name));
  // A stock font stands in, uncached: the cache's fonts are deleted, stock
  // objects never are, and the next use tries to make the real one again.
  if (!handle) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts_.push_back({key, handle});
  return handle;
}

TextExtent GdiFonts::Measure(const TFont& font, int pixelHeight, std::u16string_view text) {
  // Made when first needed, and again if making it failed before.
  if (!measureDc_) measureDc_ = CreateCompatibleDC(nullptr);
  HGDIOBJ old = measureDc_ ? SelectObject(measureDc_, For(font, pixelHeight)) : nullptr;
  if (!old) return {0, 0};
  SIZE extent{};
  TEXTMETRICW metrics{};
  if (!GetTextExtentPoint32W(measureDc_, WideData(text), static_cast<int>(text.size()), &extent)) extent = {};
  if (!GetTextMetricsW(measureDc_, &metrics)) metrics.tmHeight = 0;
  SelectObject(measureDc_, old);
  return {extent.cx, metrics.tmHeight};
}

}  // namespace forms::win32
