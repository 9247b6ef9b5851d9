// Reads the layout and pictures embedded in the executable as RCDATA. A file
// name such as "Image1.jpg" is stored under the resource name IMAGE1_JPG.
#pragma once

#include "forms/core/form_loader.h"

namespace forms::win32 {

class ModuleResources : public ResourceSource {
 public:
  bool Read(std::u16string_view name, std::string& bytes) override;
};

}  // namespace forms::win32
