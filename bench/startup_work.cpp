// The program's own start-up work, natively: read the stored layout, decode
// the fourteen pictures, lay out for 96 DPI and build the first paint plan.
// Run under callgrind by bench/run.sh and compared with djpeg decoding the
// same pictures.
#include <cstdio>
#include <fstream>
#include <string>

#include "Unit1.h"
#include "forms/core/form_loader.h"
#include "forms/core/paint_plan.h"

namespace {

class Files : public forms::ResourceSource {
 public:
  bool Read(std::u16string_view name, std::string& bytes) override {
    const std::string file = forms::Utf16ToUtf8(name);
    std::ifstream in(file == "TFORM1" ? std::string(STAGEMENU_LAYOUT) : std::string(STAGEMENU_PICTURES_DIR) + "/" + file,
                     std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    bytes.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
  }
};

// Roughly Tahoma's advance; the measurement itself is the platform's work.
class Measurer : public forms::TextMeasurer {
 public:
  forms::TextExtent Measure(const forms::TFont&, int height, std::u16string_view text) override {
    const int h = height < 0 ? -height : height;
    return {static_cast<int>(text.size()) * h, h + h / 5};
  }
};

class Palette : public forms::SystemPalette {
 public:
  forms::TColor SystemColor(int) const override { return 0; }
};

}  // namespace

int main() {
  Files files;
  TForm1 form;
  const forms::LoadResult loaded = forms::LoadForm(form, files);
  if (!loaded.ok) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
    return 1;
  }
  Measurer measurer;
  Palette palette;
  form.LayOut(96, measurer);
  const auto plan = forms::BuildPaintPlan(form, palette, form.ClientRect());
  std::printf("%zu drawing operations\n", plan.size());
  return 0;
}
