// Build step: loads the stored layout into the stage-select form exactly as the
// program will, pictures and all, and fails the build with the reason when it
// cannot. A damaged layout never reaches an executable.
//
//   layout_check LAYOUT PICTURES_DIR
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Unit1.h"
#include "forms/core/form_loader.h"

namespace {

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

class PictureFiles : public forms::ResourceSource {
 public:
  explicit PictureFiles(std::string dir) : dir_(std::move(dir)) {}
  bool Read(std::u16string_view name, std::string& bytes) override {
    return ReadWhole(dir_ + "/" + forms::Utf16ToUtf8(name), bytes);
  }

 private:
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: layout_check LAYOUT PICTURES_DIR\n");
    return 2;
  }
  std::string text;
  if (!ReadWhole(argv[1], text)) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  PictureFiles pictures(argv[2]);
  TForm1 form;
  const forms::LoadResult result = forms::LoadLayoutText(form, text, pictures);
  if (!result.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], result.error.c_str());
    return 1;
  }
  return 0;
}
