#include "forms/win32/stretched_pictures.h"

namespace forms::win32 {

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

StretchedPictures::~StretchedPictures() {
  for (const Copy& c : copies_) DeleteObject(c.bitmap);
  if (dc_) DeleteDC(dc_);
}

void StretchedPictures::Draw(HDC dc, const TImage& image, const Rect& to) {
  HBITMAP stretched = For(image, to.Width(), to.Height());
  HGDIOBJ old = stretched ? SelectObject(dc_, stretched) : nullptr;
  if (!old) return;
  BitBlt(dc, to.left, to.top, to.Width(), to.Height(), dc_, 0, 0, SRCCOPY);
  SelectObject(dc_, old);
}

HBITMAP StretchedPictures::For(const TImage& image, int width, int height) {
  Copy* entry = nullptr;
  for (Copy& c : copies_)
    if (c.image == &image) entry = &c;
  if (entry && entry->width == width && entry->height == height) return entry->bitmap;

  // The memory DC is made when first needed, and again if making it failed before.
  if (!dc_) dc_ = CreateCompatibleDC(nullptr);
  BITMAPINFO info = DibInfo(width, height);
  void* bits = nullptr;
  HBITMAP bitmap = dc_ ? CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!bitmap) return nullptr;
  HGDIOBJ old = SelectObject(dc_, bitmap);
  if (!old) {
    DeleteObject(bitmap);
    return nullptr;
  }
  // HALFTONE averages source pixels, so shrunk pictures keep their detail.
  SetStretchBltMode(dc_, HALFTONE);
  SetBrushOrgEx(dc_, 0, 0, nullptr);
  const Bitmap& picture = *image.Picture;
  info = DibInfo(picture.width, picture.height);
  const int copied = StretchDIBits(dc_, 0, 0, width, height, 0, 0, picture.width, picture.height,
                                   picture.pixels.get(), &info, DIB_RGB_COLORS, SRCCOPY);
  SelectObject(dc_, old);
  // Not kept when the stretch failed: a black copy would be shown from then on.
  if (copied <= 0) {
    DeleteObject(bitmap);
    return nullptr;
  }
  if (entry) {
    DeleteObject(entry->bitmap);
    *entry = {&image, bitmap, width, height};
  } else {
    copies_.push_back({&image, bitmap, width, height});
  }
  return bitmap;
}

}  // namespace forms::win32
