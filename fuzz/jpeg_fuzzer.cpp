// Feeds arbitrary bytes to the JPEG decoder.
#include <cstddef>
#include <cstdint>

#include "forms/core/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const forms::JpegResult result = forms::DecodeJpeg(data, size);
  if (result.ok && (!result.bitmap.pixels || result.bitmap.width <= 0 || result.bitmap.height <= 0))
    __builtin_trap();
  return 0;
}
