#include <gtest/gtest.h>

#include "forms/core/click_tracker.h"
#include "forms/core/form.h"
#include "fakes.h"

namespace {

class TrackerForm : public forms::TForm {
 public:
  TrackerForm() : TForm("TrackerForm") {}
  std::u16string_view LayoutResourceName() const override { return u""; }
  void BindFields(forms::FieldBinder&) override {}
  forms::TNotifyEvent FindEventHandler(std::string_view) override { return {}; }
};

// One picture at (10,10)-(50,50) that counts its clicks, and a label beside it.
class ClickTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.Width = 200, form.Height = 100;
    auto image = std::make_unique<forms::TImage>();
    image->Name = u"Image1";
    image->Parent = &form;
    image->Left = 10, image->Top = 10, image->Width = 40, image->Height = 40;
    image->OnClick = [this](forms::TObject*) { ++clicks; };
    picture = static_cast<forms::TImage*>(&form.Adopt(std::move(image)));
    auto label = std::make_unique<forms::TLabel>();
    label->Name = u"Label1";
    label->Parent = &form;
    label->Left = 60, label->Top = 10, label->Caption = u"text";
    form.Adopt(std::move(label));
    testing_support::FixedMeasurer measurer;
    form.LayOut(96, measurer);
  }

  // What the window does with each mouse message.
  void Down(forms::Point p) { tracker.Press(form.ControlAt(p)); }
  void DoubleDown() { tracker.DoubleClickPress(); }
  void Up(forms::Point p) {
    if (forms::TControl* target = tracker.Release(p)) target->Click();
  }

  TrackerForm form;
  forms::TImage* picture = nullptr;
  forms::ClickTracker tracker;
  int clicks = 0;
};

TEST_F(ClickTrackerTest, PressAndReleaseInsideClicksOnce) {
  EXPECT_TRUE(tracker.Press(form.ControlAt({20, 20})));  // the window captures the mouse
  Up({45, 45});
  EXPECT_EQ(clicks, 1);
  Up({45, 45});  // a stray release without a press
  EXPECT_EQ(clicks, 1);
}

TEST_F(ClickTrackerTest, ReleaseOutsideThePictureDoesNothing) {
  const forms::Point outside[] = {{50, 20}, {9, 20}, {20, 50}, {-5, -5}, {150, 90}};
  for (const forms::Point& p : outside) {
    Down({20, 20});
    Up(p);
    EXPECT_EQ(clicks, 0) << p.x << "," << p.y;
  }
}

TEST_F(ClickTrackerTest, DoubleClickCountsAsOneClick) {
  Down({20, 20});
  Up({20, 20});
  DoubleDown();
  Up({20, 20});
  EXPECT_EQ(clicks, 1);
}

TEST_F(ClickTrackerTest, LosingCaptureAbandonsThePress) {
  Down({20, 20});
  tracker.CaptureLost();
  Up({20, 20});
  EXPECT_EQ(clicks, 0);
}

TEST_F(ClickTrackerTest, PressesOnControlsWithoutHandlerMarkNothing) {
  EXPECT_FALSE(tracker.Press(form.ControlAt({62, 12})));   // the label
  EXPECT_FALSE(tracker.Press(form.ControlAt({150, 80})));  // the form itself
  Down({150, 80});
  Up({20, 20});  // released over the picture: it was not pressed there
  EXPECT_EQ(clicks, 0);
}

}  // namespace
