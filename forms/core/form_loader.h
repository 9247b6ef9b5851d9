// Builds a form's components from its stored layout: creates each component in
// the order the layout lists it, sets its properties, decodes its picture, binds
// its events to the form's handlers by name, and its fields to the form class.
// Anything the loader does not understand is an error naming the line and the
// component; a form is never half-loaded silently.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "forms/core/form.h"
#include "forms/core/layout.h"

namespace forms {

// Where the layout and the pictures it names come from: the executable's
// resources in the product, files in tests.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  virtual bool Read(std::u16string_view name, std::string& bytes) = 0;
};

struct LoadResult {
  bool ok = false;
  std::string error;
};

LoadResult LoadLayoutText(TForm& form, std::string_view text, ResourceSource& pictures);
// Reads the form's own layout resource, then loads it.
LoadResult LoadForm(TForm& form, ResourceSource& resources);

}  // namespace forms
