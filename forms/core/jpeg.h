// Decodes a baseline or progressive JFIF picture held in memory into a Bitmap.
// Any damage libjpeg notices, even what it only warns about (a file cut short,
// corrupt entropy data), is a failure: a broken picture must not show as grey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "forms/core/graphics.h"

namespace forms {

// Pictures larger than this in either direction are refused before any pixel
// memory is allocated.
constexpr int kMaxPictureSide = 8192;

struct JpegResult {
  bool ok = false;
  Bitmap bitmap;
  std::string error;
};

JpegResult DecodeJpeg(const uint8_t* data, size_t size);

}  // namespace forms
