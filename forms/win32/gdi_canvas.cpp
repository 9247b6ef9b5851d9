#include "forms/win32/gdi_canvas.h"

#include "forms/win32/win32_text.h"

namespace forms::win32 {
namespace {

constexpr int kLastSystemColor = 30;  // COLOR_MENUBAR

// Restores the device context's state when the scope ends.
class SavedDc {
 public:
  explicit SavedDc(HDC dc) : dc_(dc), id_(SaveDC(dc)) {}
  ~SavedDc() { RestoreDC(dc_, id_); }
  SavedDc(const SavedDc&) = delete;
  SavedDc& operator=(const SavedDc&) = delete;

 private:
  HDC dc_;
  int id_;
};

HBITMAP MakeDib(const Bitmap& picture) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // top row first, as decoded
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) memcpy(bits, picture.pixels.get(), picture.PixelCount() * sizeof(uint32_t));
  return dib;
}

}  // namespace

TColor Win32Palette::SystemColor(int index) const {
  return (index >= 0 && index <= kLastSystemColor) ? static_cast<TColor>(GetSysColor(index)) : clBlack;
}

GdiCanvas::GdiCanvas() : measureDc_(CreateCompatibleDC(nullptr)), pictureDc_(CreateCompatibleDC(nullptr)) {}

GdiCanvas::~GdiCanvas() {
  ReleaseFonts();
  for (const Picture& p : pictures_) DeleteObject(p.bitmap);
  DeleteDC(measureDc_);
  DeleteDC(pictureDc_);
}

bool GdiCanvas::AddPictures(const TForm& form) {
  for (const auto& component : form.Components()) {
    const auto* image = dynamic_cast<const TImage*>(component.get());
    if (!image || !image->Picture) continue;
    HBITMAP dib = MakeDib(*image->Picture);
    if (!dib) return false;
    pictures_.push_back({image, dib, image->Picture->width, image->Picture->height});
  }
  return true;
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
  if (!handle) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts_.push_back({font, pixelHeight, handle});
  return handle;
}

TextExtent GdiCanvas::Measure(const TFont& font, int pixelHeight, std::u16string_view text) {
  HGDIOBJ old = SelectObject(measureDc_, FontFor(font, pixelHeight));
  SIZE extent{};
  GetTextExtentPoint32W(measureDc_, WideData(text), static_cast<int>(text.size()), &extent);
  TEXTMETRICW metrics{};
  GetTextMetricsW(measureDc_, &metrics);
  SelectObject(measureDc_, old);
  return {extent.cx, metrics.tmHeight};
}

void GdiCanvas::Draw(HDC dc, const std::vector<DrawOp>& plan) {
  for (const DrawOp& op : plan) {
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
}

void GdiCanvas::PaintText(HDC dc, const DrawOp& op) {
  SavedDc saved(dc);
  IntersectClipRect(dc, op.clip.left, op.clip.top, op.clip.right, op.clip.bottom);
  SelectObject(dc, FontFor(*op.font, op.fontHeight));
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

void GdiCanvas::PaintPicture(HDC dc, const DrawOp& op) {
  const Picture* picture = PictureFor(op.image);
  if (!picture) return;
  SavedDc saved(dc);
  IntersectClipRect(dc, op.clip.left, op.clip.top, op.clip.right, op.clip.bottom);
  HGDIOBJ old = SelectObject(pictureDc_, picture->bitmap);
  if (op.rect.Width() == picture->width && op.rect.Height() == picture->height) {
    BitBlt(dc, op.rect.left, op.rect.top, picture->width, picture->height, pictureDc_, 0, 0, SRCCOPY);
  } else {
    // HALFTONE averages source pixels, so shrunk pictures keep their detail.
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, op.rect.left, op.rect.top, op.rect.Width(), op.rect.Height(), pictureDc_, 0, 0, picture->width,
               picture->height, SRCCOPY);
  }
  SelectObject(pictureDc_, old);
}

const GdiCanvas::Picture* GdiCanvas::PictureFor(const TImage* image) const {
  for (const Picture& p : pictures_)
    if (p.image == image) return &p;
  return nullptr;
}

}  // namespace forms::win32
