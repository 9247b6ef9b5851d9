// TForm: the root of a component tree, owner of every component in it. A form
// class derived from it names its components as fields (BindFields) and its
// event handlers by name (FindEventHandler); the stored layout supplies the rest.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "forms/core/components.h"
#include "forms/core/desktop.h"

namespace forms {

class FieldBinder;

class TForm : public TControl {
 public:
  explicit TForm(const char* className) : TControl(className) {}
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  bool AcceptsChildren() const override { return true; }

  // The resource that holds this class's stored layout.
  virtual std::u16string_view LayoutResourceName() const = 0;
  virtual void BindFields(FieldBinder& binder) = 0;
  // The handler with this name, matched ignoring case; empty when there is none.
  virtual TNotifyEvent FindEventHandler(std::string_view name) = 0;

  UString Caption;
  TColor Color = clBtnFace;
  TFont Font;
  // Left and Top (inherited) place the window's outer corner on the screen;
  // Width and Height are the client area's.

  // Set by the platform once the window exists; null before.
  WindowHandle Handle = nullptr;
  DesktopServices& Desktop() const { return *desktop_; }
  void SetDesktop(DesktopServices& desktop) { desktop_ = &desktop; }

  // Takes ownership; the component's Parent and Name must be set already.
  TControl& Adopt(std::unique_ptr<TControl> component);
  TControl* FindComponent(std::u16string_view name) const;
  const std::vector<std::unique_ptr<TControl>>& Components() const { return components_; }

  // Lays out every component for this DPI from the stored values.
  void LayOut(int dpi, TextMeasurer& measurer);
  int CurrentDpi() const { return Dpi(); }
  Rect ClientRect() const { return bounds_; }

  // The topmost control under a point in client coordinates; the form itself
  // when no component is there.
  TControl* ControlAt(Point p);

 protected:
  void LayOutAt(int dpi, TextMeasurer& measurer) override;

 private:
  std::vector<std::unique_ptr<TControl>> components_;
  std::unordered_map<UString, TControl*> byFoldedName_;  // names match ignoring case
  DesktopServices* desktop_ = nullptr;
};

// Connects a form class's component fields with the components its layout made.
// Every field must find a component of its kind, and every component a field.
class FieldBinder {
 public:
  explicit FieldBinder(const TForm& form) : form_(form) {}

  template <class T>
  void Bind(const char* name, T*& field) {
    TControl* component = Claim(name);
    field = dynamic_cast<T*>(component);
    if (component && !field) Fail(std::string(name) + ": the layout makes it a " + component->ClassName());
  }

  // Reports components nobody claimed; call after the last Bind.
  void Finish();
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  TControl* Claim(const char* name);
  void Fail(std::string message) { errors_.push_back(std::move(message)); }

  const TForm& form_;
  std::unordered_set<const TControl*> claimed_;
  std::vector<std::string> errors_;
};

}  // namespace forms
