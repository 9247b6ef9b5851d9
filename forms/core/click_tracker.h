// Turns presses and releases of the left button into clicks. A press on a
// control that handles clicks marks it (the window then captures the mouse);
// the release clicks it only when the pointer is still over it. The second
// press of a double-click marks nothing, so a double-click is a single click.
#pragma once

#include "forms/core/components.h"

namespace forms {

class ClickTracker {
 public:
  // `hit` is the topmost control under the press. Returns true when it was
  // marked, i.e. when the window should capture the mouse.
  bool Press(TControl* hit);
  void DoubleClickPress() { marked_ = nullptr; }
  // Returns the control to click, or null; the mark is cleared either way.
  TControl* Release(Point p);
  // Capture taken away (another window, a message box): the press is abandoned.
  void CaptureLost() { marked_ = nullptr; }

 private:
  TControl* marked_ = nullptr;
};

}  // namespace forms
