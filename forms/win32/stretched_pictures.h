// Stretched copies of pictures, one per picture at the size it is shown. A
// stretch cut by a paint band's edge or by the update region samples other
// source pixels than the whole stretch does (a visible seam), so a picture is
// stretched whole, once per size (a DPI change makes it again), and only
// copied from then on.
#pragma once

#include <windows.h>

#include <vector>

#include "forms/core/components.h"

namespace forms::win32 {

class StretchedPictures {
 public:
  StretchedPictures() = default;
  ~StretchedPictures();
  StretchedPictures(const StretchedPictures&) = delete;
  StretchedPictures& operator=(const StretchedPictures&) = delete;

  // Copies the image, stretched to `to`'s size, onto dc at `to`.
  void Draw(HDC dc, const TImage& image, const Rect& to);

 private:
  struct Copy {
    const TImage* image;
    HBITMAP bitmap;
    int width;
    int height;
  };

  HBITMAP For(const TImage& image, int width, int height);

  std::vector<Copy> copies_;
  HDC dc_ = nullptr;
};

// A 32-bit top-down device-independent bitmap, rows in the order decoded.
BITMAPINFO DibInfo(int width, int height);

}  // namespace forms::win32
