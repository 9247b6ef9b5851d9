// Reads the layout and pictures embedded in the executable as RCDATA, each stored
// under its own name: the layout as TFORM1, a picture under its file name.
#pragma once

#include "forms/core/form_loader.h"

namespace forms::win32 {

class ModuleResources : public ResourceSource {
 public:
  bool Read(std::u16string_view name, std::string& bytes) override;
};

}  // namespace forms::win32
