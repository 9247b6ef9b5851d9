// Test doubles: a desktop that records what the handlers ask of it, a text
// measurer with predictable metrics, fixed system colours, and resources read
// from the source tree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "forms/core/desktop.h"
#include "forms/core/form_loader.h"

namespace testing_support {

struct ShellCall {
  forms::WindowHandle owner;
  std::u16string operation;
  std::u16string file;
  bool parametersNull;
  bool directoryNull;
  int showCommand;
};

struct BoxCall {
  forms::WindowHandle owner;
  std::u16string text;
  std::u16string caption;
  unsigned type;
};

class RecordingDesktop : public forms::DesktopServices {
 public:
  uintptr_t result = 42;
  std::vector<ShellCall> launches;
  std::vector<BoxCall> boxes;

  uintptr_t OpenWithShell(forms::WindowHandle owner, const char16_t* operation, const char16_t* file,
                          const char16_t* parameters, const char16_t* directory, int showCommand) override;
  int ShowMessageBox(forms::WindowHandle owner, const char16_t* text, const char16_t* caption,
                     unsigned type) override;
};

// Every character is `advance` pixels wide; the line height is the character
// height plus a fifth, like Tahoma's internal leading.
class FixedMeasurer : public forms::TextMeasurer {
 public:
  forms::TextExtent Measure(const forms::TFont& font, int pixelHeight, std::u16string_view text) override;
};

class FixedPalette : public forms::SystemPalette {
 public:
  forms::TColor SystemColor(int index) const override;
};

// Reads "NAME" from the pictures folder and the TFORM1 layout from src/.
class SourceTreeResources : public forms::ResourceSource {
 public:
  bool Read(std::u16string_view name, std::string& bytes) override;
};

// Files and named in-memory entries, for tests that feed their own data.
class MemoryResources : public forms::ResourceSource {
 public:
  std::map<std::u16string, std::string> entries;
  bool Read(std::u16string_view name, std::string& bytes) override;
};

std::string ReadFile(const std::string& path);
std::string PicturePath(const std::string& file);

}  // namespace testing_support
