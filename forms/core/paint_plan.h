// What painting a form draws, in order, as a list of simple operations in the
// form's client coordinates, each with the rectangle it is cut to. The platform
// only executes the list; the order and the geometry are decided (and tested) here.
#pragma once

#include <vector>

#include "forms/core/form.h"

namespace forms {

struct DrawOp {
  enum class Kind { Fill, Text, Picture };
  Kind kind = Kind::Fill;
  Rect rect;       // Fill: the area; Text: the box the line is aligned in; Picture: the destination
  Rect clip;       // nothing is drawn outside it
  TColor color = clBlack;  // resolved, never a system colour
  // Text
  const TFont* font = nullptr;
  int fontHeight = 0;  // scaled pixel height
  std::u16string_view text;
  TAlignment alignment = TAlignment::LeftJustify;
  bool verticalCentre = false;
  // Picture: drawn into `rect`, stretched when rect differs from the picture's size
  const TImage* image = nullptr;
};

// `canvas` is the area to cover with the form's colour (the whole client area,
// which may be larger than the stored layout).
std::vector<DrawOp> BuildPaintPlan(const TForm& form, const SystemPalette& palette, const Rect& canvas);

}  // namespace forms
