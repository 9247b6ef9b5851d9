#include "forms/core/jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

namespace forms {
namespace {

// Why decoding stopped when libjpeg itself found nothing wrong; the message is
// composed once back outside libjpeg's frames, which longjmp skips.
enum class Refusal { kNone, kTooLarge, kNoMemory, kTooManyScans };

struct ErrorManager {
  jpeg_error_mgr base;
  jpeg_progress_mgr progress;
  std::jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
  Refusal refusal;
  unsigned width, height;
};

ErrorManager& ManagerOf(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }

[[noreturn]] void Escape(j_common_ptr cinfo) { std::longjmp(ManagerOf(cinfo).escape, 1); }

// libjpeg's default handler calls exit(); jump back to DecodeJpeg instead.
void OnFatalError(j_common_ptr cinfo) {
  (*cinfo->err->format_message)(cinfo, ManagerOf(cinfo).message);
  Escape(cinfo);
}

// A warning (level -1) is damage libjpeg would decode on through, filling what
// is missing with grey: stop at the first, with it as the reason. Trace
// messages (levels 0 and up) are ignored.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) OnFatalError(cinfo);
}

// Called as each part of the input is consumed; stops files of many scans.
void OnProgress(j_common_ptr cinfo) {
  const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
  if (scan <= kMaxScans) return;
  ManagerOf(cinfo).refusal = Refusal::kTooManyScans;
  Escape(cinfo);
}

void Refuse(ErrorManager& err, Refusal why, JDIMENSION width, JDIMENSION height) {
  err.refusal = why;
  err.width = width;
  err.height = height;
}

std::string Explain(const ErrorManager& err) {
  const std::string size = " (" + std::to_string(err.width) + "x" + std::to_string(err.height) + ")";
  switch (err.refusal) {
    case Refusal::kTooLarge:
      return "picture too large" + size;
    case Refusal::kNoMemory:
      return "no memory for the picture" + size;
    case Refusal::kTooManyScans:
      return "more than " + std::to_string(kMaxScans) + " scans";
    case Refusal::kNone:
      break;
  }
  return err.message[0] ? err.message : "undecodable picture";
}

bool WithinLimits(const jpeg_decompress_struct& cinfo) {
  return cinfo.image_width <= static_cast<JDIMENSION>(kMaxPictureSide) &&
         cinfo.image_height <= static_cast<JDIMENSION>(kMaxPictureSide) &&
         static_cast<size_t>(cinfo.image_width) * cinfo.image_height <= kMaxPicturePixels;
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
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  cinfo.progress = &err.progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);

  if (!WithinLimits(cinfo)) {
    Refuse(err, Refusal::kTooLarge, cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Four bytes a pixel in the order of a Windows DIB: blue, green, red, unused.
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);

  // Every pixel is written by the decoder, so the buffer is not cleared first;
  // a failed allocation is reported like any other reason the picture is missing.
  pixels.reset(new (std::nothrow) uint32_t[static_cast<size_t>(cinfo.output_width) * cinfo.output_height]);
  if (!pixels) {
    Refuse(err, Refusal::kNoMemory, cinfo.output_width, cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.get() + static_cast<size_t>(cinfo.output_scanline) * out.width);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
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
  err.refusal = Refusal::kNone;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnFatalError;
  err.base.emit_message = OnMessage;
  err.progress = jpeg_progress_mgr{};
  err.progress.progress_monitor = OnProgress;

  std::unique_ptr<uint32_t[]> pixels;
  if (!Decode(cinfo, err, data, size, result.bitmap, pixels)) {
    result.error = Explain(err);
    result.bitmap = Bitmap{};
    return result;
  }
  result.bitmap.pixels = std::move(pixels);
  result.ok = true;
  return result;
}

}  // namespace forms
