#include "fakes.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "forms/core/ustring.h"

namespace testing_support {

uintptr_t RecordingDesktop::OpenWithShell(forms::WindowHandle owner, const char16_t* operation,
                                          const char16_t* file, const char16_t* parameters,
                                          const char16_t* directory, int showCommand) {
  launches.push_back({owner, operation, file, parameters == nullptr, directory == nullptr, showCommand});
  return result;
}

int RecordingDesktop::ShowMessageBox(forms::WindowHandle owner, const char16_t* text, const char16_t* caption,
                                     unsigned type) {
  boxes.push_back({owner, text, caption, type});
  return 1;  // IDOK
}

forms::TextExtent FixedMeasurer::Measure(const forms::TFont&, int pixelHeight, std::u16string_view text) {
  const int height = std::abs(pixelHeight);
  return {static_cast<int>(text.size()) * height, height + height / 5};
}

forms::TColor FixedPalette::SystemColor(int index) const {
  switch (index) {
    case forms::kColorWindowText: return 0x000000;
    case forms::kColorBtnShadow: return 0x808080;
    case forms::kColorBtnHighlight: return 0xFFFFFF;
    case forms::kColor3DDarkShadow: return 0x404040;
    case forms::kColor3DLight: return 0xE0E0E0;
    default: return 0x000000;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string PicturePath(const std::string& file) { return std::string(STAGEMENU_PICTURES_DIR) + "/" + file; }

bool SourceTreeResources::Read(std::u16string_view name, std::string& bytes) {
  const std::string file = forms::Utf16ToUtf8(name);
  const std::string path = file == "TFORM1" ? std::string(STAGEMENU_LAYOUT) : PicturePath(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes = ReadFile(path);
  return true;
}

bool MemoryResources::Read(std::u16string_view name, std::string& bytes) {
  auto it = entries.find(std::u16string(name));
  if (it == entries.end()) return false;
  bytes = it->second;
  return true;
}

}  // namespace testing_support
