#include "forms/core/jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <memory>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

namespace forms {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
  bool warned;
  bool tooLarge;
};

// libjpeg's default handler calls exit(); jump back to DecodeJpeg instead.
void OnFatalError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->escape, 1);
}

// Warnings (level -1) mark recoverable damage; keep the first as the reason.
void OnMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0 || err->warned) return;
  (*cinfo->err->format_message)(cinfo, err->message);
  err->warned = true;
}

// Every libjpeg call lives here; the caller's objects are all made before setjmp,
// so nothing needs unwinding on the error path but the decompressor itself.
bool Decode(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, size_t size,
            Bitmap& out, std::unique_ptr<uint32_t[]>& pixels) {
  if (setjmp(err.escape)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);

  if (cinfo.image_width > static_cast<JDIMENSION>(kMaxPictureSide) ||
      cinfo.image_height > static_cast<JDIMENSION>(kMaxPictureSide)) {
    err.tooLarge = true;
    out.width = static_cast<int>(cinfo.image_width);
    out.height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Four bytes a pixel in the order of a Windows DIB: blue, green, red, unused.
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);

  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  // Every pixel is written by the decoder, so the buffer is not cleared first.
  pixels.reset(new uint32_t[out.PixelCount()]);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.get() + static_cast<size_t>(cinfo.output_scanline) * out.width);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return !err.warned;
}

}  // namespace

JpegResult DecodeJpeg(const uint8_t* data, size_t size) {
  JpegResult result;
  if (!data || size == 0) {
    result.error = "empty picture data";
    return result;
  }
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  std::memset(&err.message, 0, sizeof err.message);
  err.warned = false;
  err.tooLarge = false;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnFatalError;
  err.base.emit_message = OnMessage;

  std::unique_ptr<uint32_t[]> pixels;
  if (!Decode(cinfo, err, data, size, result.bitmap, pixels)) {
    if (err.tooLarge)
      result.error = "picture too large (" + std::to_string(result.bitmap.width) + "x" +
                     std::to_string(result.bitmap.height) + ")";
    else
      result.error = err.message[0] ? err.message : "undecodable picture";
    result.bitmap = Bitmap{};
    return result;
  }
  result.bitmap.pixels = std::move(pixels);
  result.ok = true;
  return result;
}

}  // namespace forms
