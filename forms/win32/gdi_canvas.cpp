#include "forms/win32/gdi_canvas.h"

#include <initializer_list>

#include "forms/win32/win32_text.h"

namespace forms::win32 {
namespace {

constexpr int kLastSystemColor = 30;  // COLOR_MENUBAR
constexpr int kBandRows = 64;

// Restores the device context's state when the scope ends. When the state
// cannot be saved, nothing may be drawn that changes it (the clip would stay).
class SavedDc {
 public:
  explicit SavedDc(HDC dc) : dc_(dc), id_(SaveDC(dc)) {}
  ~SavedDc() {
    if (id_) RestoreDC(dc_, id_);
  }
  SavedDc(const SavedDc&) = delete;
  SavedDc& operator=(const SavedDc&) = delete;
  explicit operator bool() const { return id_ != 0; }

 private:
  HDC dc_;
  int id_;
};

// A 32-bit top-down device-independent bitmap, rows in the order decoded.
BITMAPINFO DibInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

TColor Win32Palette::SystemColor(int index) const {
  return (index >= 0 && index <= kLastSystemColor) ? static_cast<TColor>(GetSysColor(index)) : clBlack;
}

GdiCanvas::GdiCanvas() = default;

GdiCanvas::~GdiCanvas() {
  ReleaseFonts();
  for (const ScaledPicture& p : scaled_) DeleteObject(p.bitmap);
  if (bandBitmap_) {
    SelectObject(bandDc_, bandOld_);
    DeleteObject(bandBitmap_);
  }
  for (HDC dc : {bandDc_, measureDc_, scaledDc_})
    if (dc) DeleteDC(dc);
}

// Memory DCs are made when first needed, and again if making one failed before.
HDC GdiCanvas::MemoryDc(HDC& dc) {
  if (!dc) dc = CreateCompatibleDC(nullptr);
  return dc;
}

void GdiCanvas::ReleaseFonts() {
  for (const CachedFont& f : fonts_) DeleteObject(f.handle);
  fonts_.clear();
}

HFONT GdiCanvas::FontFor(const TFont& font, int pixelHeight) {
  for (const CachedFont& f : fonts_)
    if (f.pixelHeight == pixelHeight && f.font.Name == font.Name && f.font.Style == font.Style &&
        f.font.Charset == font.Charset)
      return f.handle;
  HFONT handle = CreateFontW(pixelHeight, 0, 0, 0, (font.Style & fsBold) ? FW_BOLD : FW_NORMAL,
                             (font.Style & fsItalic) != 0, (font.Style & fsUnderline) != 0,
                             (font.Style & fsStrikeOut) != 0, static_cast<BYTE>(font.Charset), OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Wide(font.Name));
  // A stock font stands in, uncached: the cache's fonts are deleted, stock
  // objects never are, and the next use tries to make the real one again.
  if (!handle) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts_.push_back({font, pixelHeight, handle});
  return handle;
}

TextExtent GdiCanvas::Measure(const TFont& font, int pixelHeight, std::u16string_view text) {
  HDC dc = MemoryDc(measureDc_);
  HGDIOBJ old = dc ? SelectObject(dc, FontFor(font, pixelHeight)) : nullptr;
  if (!old) return {0, 0};
  SIZE extent{};
  TEXTMETRICW metrics{};
  if (!GetTextExtentPoint32W(dc, WideData(text), static_cast<int>(text.size()), &extent)) extent = {};
  if (!GetTextMetricsW(dc, &metrics)) metrics.tmHeight = 0;
  SelectObject(dc, old);
  return {extent.cx, metrics.tmHeight};
}

void GdiCanvas::Paint(HDC dc, const std::vector<DrawOp>& plan, const Rect& area) {
  if (area.IsEmpty()) return;
  if (bandWidth_ < area.Width()) {
    // No memory for a band: paint directly.
    HBITMAP bitmap = MemoryDc(bandDc_) ? CreateCompatibleBitmap(dc, area.Width(), kBandRows) : nullptr;
    if (!bitmap) return Draw(dc, plan, area);
    HGDIOBJ previous = SelectObject(bandDc_, bitmap);
    if (!previous) {
      DeleteObject(bitmap);
      return Draw(dc, plan, area);
    }
    if (bandBitmap_) DeleteObject(bandBitmap_);
    else bandOld_ = previous;
    bandBitmap_ = bitmap;
    bandWidth_ = area.Width();
  }
  for (int top = area.top; top < area.bottom; top += kBandRows) {
    const Rect band{area.left, top, area.right, top + kBandRows < area.bottom ? top + kBandRows : area.bottom};
    // Each operation moves into the buffer's coordinates, cut to the band.
    for (const DrawOp& op : plan) {
      const Rect clip = Intersect(op.clip, band);
      if (clip.IsEmpty()) continue;
      DrawOp moved = op;
      moved.rect = op.rect.Offset(-band.left, -band.top);
      moved.clip = clip.Offset(-band.left, -band.top);
      DrawOne(bandDc_, moved);
    }
    BitBlt(dc, band.left, band.top, band.Width(), band.Height(), bandDc_, 0, 0, SRCCOPY);
  }
}

void GdiCanvas::Draw(HDC dc, const std::vector<DrawOp>& plan, const Rect& area) {
  for (const DrawOp& op : plan)
    if (!Intersect(op.clip, area).IsEmpty()) DrawOne(dc, op);
}

void GdiCanvas::DrawOne(HDC dc, const DrawOp& op) {
  switch (op.kind) {
    case DrawOp::Kind::Fill: {
      const Rect r = Intersect(op.rect, op.clip);
      const RECT area{r.left, r.top, r.right, r.bottom};
      SetDCBrushColor(dc, op.color);
      FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
      break;
    }
    case DrawOp::Kind::Text:
      PaintText(dc, op);
      break;
    case DrawOp::Kind::Picture:
      PaintPicture(dc, op);
      break;
  }
}

void GdiCanvas::PaintText(HDC dc, const DrawOp& op) {
  SavedDc saved(dc);
  if (!saved) return;
  IntersectClipRect(dc, op.clip.left, op.clip.top, op.clip.right, op.clip.bottom);
  if (!SelectObject(dc, FontFor(*op.font, op.fontHeight))) return;
  SetTextColor(dc, op.color);
  SetBkMode(dc, TRANSPARENT);
  UINT format = DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP;
  format |= op.alignment == TAlignment::Center ? DT_CENTER
            : op.alignment == TAlignment::RightJustify ? DT_RIGHT
                                                        : DT_LEFT;
  format |= op.verticalCentre ? DT_VCENTER : DT_TOP;
  RECT box{op.rect.left, op.rect.top, op.rect.right, op.rect.bottom};
  DrawTextW(dc, WideData(op.text), static_cast<int>(op.text.size()), &box, format);
}

// Pictures are drawn from the decoded pixels themselves; only a stretched one
// has a copy, at the size it is shown.
void GdiCanvas::PaintPicture(HDC dc, const DrawOp& op) {
  const Bitmap* picture = op.image ? op.image->Picture.get() : nullptr;
  if (!picture || !picture->pixels) return;
  SavedDc saved(dc);
  if (!saved) return;
  IntersectClipRect(dc, op.clip.left, op.clip.top, op.clip.right, op.clip.bottom);
  const int width = op.rect.Width(), height = op.rect.Height();
  if (width == picture->width && height == picture->height) {
    const BITMAPINFO info = DibInfo(picture->width, picture->height);
    StretchDIBits(dc, op.rect.left, op.rect.top, width, height, 0, 0, width, height, picture->pixels.get(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
    return;
  }
  HBITMAP scaled = ScaledBitmap(*op.image, width, height);
  HGDIOBJ old = scaled ? SelectObject(scaledDc_, scaled) : nullptr;
  if (!old) return;
  BitBlt(dc, op.rect.left, op.rect.top, width, height, scaledDc_, 0, 0, SRCCOPY);
  SelectObject(scaledDc_, old);
}

// A stretch cut by a band's edge or by the update region samples other source
// pixels than the whole stretch does (a visible seam), so a picture is
// stretched whole, once per size, and only copied from then on.
HBITMAP GdiCanvas::ScaledBitmap(const TImage& image, int width, int height) {
  ScaledPicture* entry = nullptr;
  for (ScaledPicture& p : scaled_)
    if (p.image == &image) entry = &p;
  if (entry && entry->width == width && entry->height == height) return entry->bitmap;

  const Bitmap& picture = *image.Picture;
  BITMAPINFO info = DibInfo(width, height);
  void* bits = nullptr;
  HBITMAP bitmap = MemoryDc(scaledDc_) ? CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!bitmap) return nullptr;
  HGDIOBJ old = SelectObject(scaledDc_, bitmap);
  if (!old) {
    DeleteObject(bitmap);
    return nullptr;
  }
  // HALFTONE averages source pixels, so shrunk pictures keep their detail.
  SetStretchBltMode(scaledDc_, HALFTONE);
  SetBrushOrgEx(scaledDc_, 0, 0, nullptr);
  info = DibInfo(picture.width, picture.height);
  const int copied = StretchDIBits(scaledDc_, 0, 0, width, height, 0, 0, picture.width, picture.height,
                                   picture.pixels.get(), &info, DIB_RGB_COLORS, SRCCOPY);
  SelectObject(scaledDc_, old);
  // Not kept when the stretch failed: a black copy would be shown from then on.
  if (copied <= 0) {
    DeleteObject(bitmap);
    return nullptr;
  }
  if (entry) {
    DeleteObject(entry->bitmap);
    *entry = {&image, bitmap, width, height};
  } else {
    scaled_.push_back({&image, bitmap, width, height});
  }
  return bitmap;
}

}  // namespace forms::win32
