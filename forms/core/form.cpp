#include "forms/core/form.h"

namespace forms {
namespace {

UString Folded(std::u16string_view name) {
  UString folded(name);
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return folded;
}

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
  byFoldedName_.emplace(Folded(c.Name), &c);
  components_.push_back(std::move(component));
  if (c.Parent) c.Parent->Controls.push_back(&c);
  return c;
}

TControl* TForm::FindComponent(std::u16string_view name) const {
  const auto found = byFoldedName_.find(Folded(name));
  return found == byFoldedName_.end() ? nullptr : found->second;
}

void TForm::LayOut(int dpi, TextMeasurer& measurer) { LayOutAt(dpi, measurer); }

void TForm::LayOutAt(int dpi, TextMeasurer& measurer) {
  TControl::LayOutAt(dpi, measurer);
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
  if (!claimed_.insert(component).second) {
    Fail(std::string(name) + ": bound twice");
    return nullptr;
  }
  return component;
}

void FieldBinder::Finish() {
  for (const auto& c : form_.Components())
    if (!claimed_.count(c.get())) Fail(Utf16ToUtf8(c->Name) + ": the form class has no field for it");
}

}  // namespace forms
