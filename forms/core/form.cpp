#include "forms/core/form.h"

namespace forms {
namespace {

TControl* TopmostIn(TControl& container, Point p) {
  for (auto it = container.Controls.rbegin(); it != container.Controls.rend(); ++it) {
    TControl* child = *it;
    if (!child->VisibleRect().Contains(p)) continue;
    if (child->AcceptsChildren() && child->VisibleClientRect().Contains(p)) return TopmostIn(*child, p);
    return child;
  }
  return &container;
}

}  // namespace

TForm::~TForm() = default;

TControl& TForm::Adopt(std::unique_ptr<TControl> component) {
  TControl& c = *component;
  components_.push_back(std::move(component));
  if (c.Parent) c.Parent->Controls.push_back(&c);
  return c;
}

TControl* TForm::FindComponent(std::u16string_view name) const {
  for (const auto& c : components_)
    if (SameName(c->Name, name)) return c.get();
  return nullptr;
}

void TForm::ScaleTo(int dpi, TextMeasurer& measurer) { ApplyDpi(dpi, measurer); }

void TForm::ApplyDpi(int dpi, TextMeasurer& measurer) {
  TControl::ApplyDpi(dpi, measurer);
  bounds_ = Rect::FromSize(0, 0, bounds_.Width(), bounds_.Height());  // the window's own position is not a client coordinate
}

TControl* TForm::ControlAt(Point p) { return TopmostIn(*this, p); }

TControl* FieldBinder::Claim(const char* name) {
  UString wide;
  Utf8ToUtf16(name, wide);
  TControl* component = form_.FindComponent(wide);
  if (!component) {
    Fail(std::string(name) + ": the layout has no such component");
    return nullptr;
  }
  for (const TControl* c : claimed_)
    if (c == component) {
      Fail(std::string(name) + ": bound twice");
      return nullptr;
    }
  claimed_.push_back(component);
  return component;
}

void FieldBinder::Finish() {
  for (const auto& c : form_.Components()) {
    bool claimed = false;
    for (const TControl* k : claimed_) claimed = claimed || k == c.get();
    if (!claimed) Fail(Utf16ToUtf8(c->Name) + ": the form class has no field for it");
  }
}

}  // namespace forms
