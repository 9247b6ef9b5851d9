// Feeds arbitrary text to the stored-layout reader as the stage-select form's
// layout, then lays out, paints and hit-tests whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "Unit1.h"
#include "forms/core/form_loader.h"
#include "forms/core/paint_plan.h"

namespace {

// Any picture name resolves to one small real picture, so that layouts naming
// pictures get past the decoder and reach layout and painting.
class OnePicture : public forms::ResourceSource {
 public:
  bool Read(std::u16string_view, std::string& bytes) override {
    bytes = picture;
    return true;
  }
  std::string picture;
};

class Measurer : public forms::TextMeasurer {
 public:
  forms::TextExtent Measure(const forms::TFont&, int height, std::u16string_view text) override {
    return {static_cast<int>(text.size()) * (height < 0 ? -height : height), height < 0 ? -height : height};
  }
};

class Palette : public forms::SystemPalette {
 public:
  forms::TColor SystemColor(int index) const override { return static_cast<forms::TColor>(index * 0x010101); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OnePicture pictures = [] {
    OnePicture p;
    std::ifstream in(STAGEMENU_PICTURES_DIR "/Image1.jpg", std::ios::binary);
    p.picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return p;
  }();
  TForm1 form;
  const forms::LoadResult result =
      forms::LoadLayoutText(form, std::string_view(reinterpret_cast<const char*>(data), size), pictures);
  if (!result.ok) return 0;
  Measurer measurer;
  Palette palette;
  for (int dpi : {96, 144, 1000}) {
    form.LayOut(dpi, measurer);
    forms::BuildPaintPlan(form, palette, form.ClientRect());
    form.ControlAt({form.ClientRect().Width() / 2, form.ClientRect().Height() / 2});
  }
  return 0;
}
