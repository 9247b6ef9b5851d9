#include "forms/win32/gdi_painter.h"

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

}  // namespace

TColor Win32Palette::SystemColor(int index) const {
  return (index >= 0 && index <= kLastSystemColor) ? static_cast<TColor>(GetSysColor(index)) : clBlack;
}

GdiPainter::~GdiPainter() {
  if (bandBitmap_) {
    SelectObject(bandDc_, bandOld_);
    DeleteObject(bandBitmap_);
  }
  if (bandDc_) DeleteDC(bandDc_);
}

void GdiPainter::Paint(HDC dc, const std::vector<DrawOp>& plan, const Rect& area) {
  if (area.IsEmpty()) return;
  if (!EnsureBand(dc, area.Width())) return Draw(dc, plan, area);  // no memory for a band: paint directly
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

// A band at least `width` wide, made again only when a wider one is needed.
bool GdiPainter::EnsureBand(HDC dc, int width) {
  if (bandWidth_ >= width) return true;
  if (!bandDc_) bandDc_ = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = bandDc_ ? CreateCompatibleBitmap(dc, width, kBandRows) : nullptr;
  if (!bitmap) return false;
  HGDIOBJ previous = SelectObject(bandDc_, bitmap);
  if (!previous) {
    DeleteObject(bitmap);
    return false;
  }
  if (bandBitmap_) DeleteObject(bandBitmap_);
  else bandOld_ = previous;
  bandBitmap_ = bitmap;
  bandWidth_ = width;
  return true;
}

void GdiPainter::Draw(HDC dc, const std::vector<DrawOp>& plan, const Rect& area) {
  for (const DrawOp& op : plan)
    if (!Intersect(op.clip, area).IsEmpty()) DrawOne(dc, op);
}

void GdiPainter::DrawOne(HDC dc, const DrawOp& op) {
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

void GdiPainter::PaintText(HDC dc, const DrawOp& op) {
  SavedDc saved(dc);
  if (!saved) return;
  IntersectClipRect(dc, op.clip.left, op.clip.top, op.clip.right, op.clip.bottom);
  if (!SelectObject(dc, fonts_.For(*op.font, op.fontHeight))) return;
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

// Pictures shown at their own size are drawn from the decoded pixels
// themselves; only a stretched one has a copy.
void GdiPainter::PaintPicture(HDC dc, const DrawOp& op) {
  const Bitmap* picture = op.image ? op.image->Picture.get() : nullptr;
  if (!picture || !picture->pixels) return;
  SavedDc saved(dc);
  if (!saved) return;
  IntersectClipRect(dc, op.clip.left, op.clip.top, op.clip.right, op.clip.bottom);
  const int width = op.rect.Width(), height = op.rect.Height();
  if (width != picture->width || height != picture->height) return stretched_.Draw(dc, *op.image, op.rect);
  const BITMAPINFO info = DibInfo(picture->width, picture->height);
  StretchDIBits(dc, op.rect.left, op.rect.top, width, height, 0, 0, width, height, picture->pixels.get(), &info,
                DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace forms::win32
