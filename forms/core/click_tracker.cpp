#include "forms/core/click_tracker.h"

namespace forms {

bool ClickTracker::Press(TControl* hit) {
  marked_ = (hit && hit->OnClick) ? hit : nullptr;
  return marked_ != nullptr;
}

TControl* ClickTracker::Release(Point p) {
  TControl* target = marked_;
  marked_ = nullptr;
  return (target && target->VisibleRect().Contains(p)) ? target : nullptr;
}

}  // namespace forms
