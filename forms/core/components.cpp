#include "forms/core/components.h"

#include "forms/core/form.h"

namespace forms {

Rect TControl::FormRect() const {
  if (!Parent) return bounds_;
  const Rect origin = Parent->ClientRectInForm();
  return bounds_.Offset(origin.left, origin.top);
}

Rect TControl::ClientRectInForm() const { return FormRect().Inflate(-EdgeWidth()); }

Rect TControl::VisibleRect() const {
  return Parent ? Intersect(FormRect(), Parent->VisibleClientRect()) : FormRect();
}

Rect TControl::VisibleClientRect() const { return Intersect(ClientRectInForm(), VisibleRect()); }

void TControl::LayOutAt(int dpi, TextMeasurer& measurer) {
  dpi_ = dpi;
  bounds_ = Rect::FromSize(ScaleForDpi(Left, dpi), ScaleForDpi(Top, dpi), ScaleForDpi(Width, dpi),
                           ScaleForDpi(Height, dpi));
  for (TControl* child : Controls) child->LayOutAt(dpi, measurer);
}

// A single border is the sunken client edge, two pixels at 96 DPI.
int TPanel::EdgeWidth() const {
  return BorderStyle == TBorderStyle::Single ? ScaleForDpi(2, Dpi()) : 0;
}

const TForm* TControl::RootForm() const {
  const TControl* root = this;
  while (root->Parent) root = root->Parent;
  return dynamic_cast<const TForm*>(root);
}

// Panels carry no font of their own here, so a parent font is always the form's.
const TFont& TLabel::EffectiveFont() const {
  const TForm* form = ParentFont ? RootForm() : nullptr;
  return form ? form->Font : Font;
}

void TLabel::LayOutAt(int dpi, TextMeasurer& measurer) {
  TControl::LayOutAt(dpi, measurer);
  if (!AutoSize) return;
  const TFont& font = EffectiveFont();
  const TextExtent extent = measurer.Measure(font, ScaleForDpi(font.Height, dpi), Caption);
  // An auto-sized label keeps its left edge, or its right edge when right-justified.
  if (Alignment == TAlignment::RightJustify) bounds_.left = bounds_.right - extent.width;
  bounds_.right = bounds_.left + extent.width;
  bounds_.bottom = bounds_.top + extent.height;
}

}  // namespace forms
