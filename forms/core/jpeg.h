// Decodes a baseline or progressive JFIF picture held in memory into a Bitmap.
// Any damage libjpeg notices, even what it only warns about (a file cut short,
// corrupt entropy data), is a failure, and decoding stops at that first notice:
// a broken picture must not show as grey, nor cost the time and memory of the
// size its header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "forms/core/graphics.h"

namespace forms {

// What a picture may cost, checked before any pixel memory is allocated. The
// largest picture a form holds is 433 x 138 (60 K pixels); a million pixels
// (4 MB decoded) is a margin of seventeen times, room for pictures drawn for
// 288 DPI, and still an allocation a 32-bit process can always make.
constexpr int kMaxPictureSide = 4096;
constexpr size_t kMaxPicturePixels = size_t{1} << 20;
// libjpeg's own whole-picture buffers: a progressive picture of the largest
// size keeps 2 bytes per sample of coefficients (6 MB for three full-size
// components); nothing larger is ever needed, so nothing larger is granted.
constexpr long kMaxDecoderMemory = 8L << 20;
// Each scan of a progressive picture passes over all of its coefficients;
// libjpeg's standard progression writes 10 for a colour picture, so more than
// three times that is a file made to burn time, not a picture.
constexpr int kMaxScans = 32;

struct JpegResult {
  bool ok = false;
  Bitmap bitmap;
  std::string error;
};

JpegResult DecodeJpeg(const uint8_t* data, size_t size);

}  // namespace forms
