// What painting the stage-select form draws, and where, at 96 and 144 DPI.
#include <gtest/gtest.h>

#include <algorithm>

#include "forms/core/paint_plan.h"
#include "stage_form_fixture.h"

namespace {

using forms::DrawOp;
using forms::Rect;

class PaintPlanTest : public testing_support::LoadedStageForm {
 protected:
  std::vector<DrawOp> PlanAt(int dpi, Rect canvas = {}) {
    form.LayOut(dpi, measurer);
    if (canvas.IsEmpty()) canvas = form.ClientRect();
    return forms::BuildPaintPlan(form, palette, canvas);
  }
  // The operation that draws the picture or the text; a failure, and an empty
  // operation, when none does.
  static const DrawOp& PictureOp(const std::vector<DrawOp>& plan, const forms::TImage* image) {
    return Found(plan, [image](const DrawOp& op) { return op.kind == DrawOp::Kind::Picture && op.image == image; },
                 "a picture");
  }
  static const DrawOp& TextOp(const std::vector<DrawOp>& plan, std::u16string_view text) {
    return Found(plan, [text](const DrawOp& op) { return op.kind == DrawOp::Kind::Text && op.text == text; },
                 forms::Utf16ToUtf8(text));
  }
  template <class Match>
  static const DrawOp& Found(const std::vector<DrawOp>& plan, Match match, const std::string& what) {
    for (const DrawOp& op : plan)
      if (match(op)) return op;
    ADD_FAILURE() << "nothing draws " << what;
    static const DrawOp none;
    return none;
  }
  static size_t IndexOf(const std::vector<DrawOp>& plan, const DrawOp& op) {
    return static_cast<size_t>(&op - plan.data());
  }

  testing_support::FixedPalette palette;
};

TEST_F(PaintPlanTest, StartsByCoveringTheWholeCanvasBlack) {
  const auto plan = PlanAt(96, Rect{0, 0, 1600, 1000});  // maximised: larger than the layout
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0].kind, DrawOp::Kind::Fill);
  EXPECT_EQ(plan[0].rect, (Rect{0, 0, 1600, 1000}));
  EXPECT_EQ(plan[0].color, forms::clBlack);  // stored -1: system colour 255, which is black
  // Nothing else is anchored anywhere but the top-left corner.
  for (size_t i = 1; i < plan.size(); ++i) EXPECT_LE(plan[i].clip.right, 1223) << i;
}

TEST_F(PaintPlanTest, StagePanelsDrawEdgeBevelAndCaptionButNoFill) {
  const auto plan = PlanAt(96);
  const Rect outer = Rect::FromSize(8, 208, 593, 104);
  std::vector<DrawOp> fills;
  for (const DrawOp& op : plan)
    if (op.kind == DrawOp::Kind::Fill && op.clip == outer) fills.push_back(op);
  ASSERT_EQ(fills.size(), 8u);  // two rings of four sides: the sunken edge
  EXPECT_EQ(fills[0].rect, (Rect{8, 208, 600, 209}));   // outer top, shadow
  EXPECT_EQ(fills[0].color, 0x808080u);
  EXPECT_EQ(fills[2].rect, (Rect{600, 208, 601, 312})); // outer right, highlight
  EXPECT_EQ(fills[2].color, 0xFFFFFFu);
  EXPECT_EQ(fills[4].color, 0x404040u);                 // inner top-left, dark shadow
  const Rect client = outer.Inflate(-2);
  size_t bevelSides = 0;
  for (const DrawOp& op : plan)
    if (op.kind == DrawOp::Kind::Fill && op.clip == client) {
      ++bevelSides;
      EXPECT_LE(std::min(op.rect.Width(), op.rect.Height()), 1);  // only 1-pixel lines, never a fill
    }
  EXPECT_EQ(bevelSides, 4u);
  const DrawOp& caption = TextOp(plan, u"Panel3");
  const Rect insideBevelAndMargin = client.Inflate(-1 - 3);
  EXPECT_EQ(caption.rect, insideBevelAndMargin);
  EXPECT_EQ(caption.clip, insideBevelAndMargin);
  EXPECT_EQ(caption.alignment, forms::TAlignment::Center);
  EXPECT_TRUE(caption.verticalCentre);
  EXPECT_EQ(caption.fontHeight, -11);
  EXPECT_EQ(caption.color, 0u);  // window text
  // The caption lies under the panel's picture and labels.
  EXPECT_LT(IndexOf(plan, caption), IndexOf(plan, PictureOp(plan, form.Image1)));
}

TEST_F(PaintPlanTest, PicturesStretchOrKeepTheirSizeAndAreCutToTheirControls) {
  const auto plan = PlanAt(96);
  const DrawOp& stretched = PictureOp(plan, form.Image1);
  EXPECT_EQ(stretched.rect, Rect::FromSize(8 + 2 + 14, 208 + 2 + 9, 79, 88));

  const DrawOp& image6 = PictureOp(plan, form.Image6);
  EXPECT_EQ(image6.rect, Rect::FromSize(376 + 2 + 64, 312 + 2 + 11, 126, 217));  // its own size
  EXPECT_EQ(image6.clip, Rect::FromSize(376 + 2 + 64, 312 + 2 + 11, 105, 217));  // left 105 columns

  const DrawOp& image12 = PictureOp(plan, form.Image12);
  EXPECT_EQ(image12.clip.Width(), 105);
  EXPECT_EQ(image12.clip.Height(), 258);
  EXPECT_EQ(image12.rect.bottom, image12.clip.bottom - 6);  // its bottom 6 rows stay black
}

TEST_F(PaintPlanTest, LabelsAreCutAtTheirPanelsInnerEdge) {
  const auto plan = PlanAt(96);
  const DrawOp& label23 = TextOp(plan, form.Label23->Caption);
  EXPECT_GT(label23.rect.right, form.Panel8->ClientRectInForm().right);
  EXPECT_EQ(label23.clip.right, form.Panel8->ClientRectInForm().right);
  EXPECT_EQ(label23.clip.right, 376 + 225 - 2);
  EXPECT_EQ(label23.color, forms::clWhite);
  EXPECT_EQ(label23.fontHeight, -16);
  const DrawOp& heading = TextOp(plan, form.Label6->Caption);
  EXPECT_EQ(heading.color, forms::clAqua);
  ASSERT_NE(heading.font, nullptr);
  EXPECT_EQ(heading.font->Style, forms::fsBold);
  EXPECT_EQ(TextOp(plan, form.Label9->Caption).color, forms::clYellow);
}

TEST_F(PaintPlanTest, LaterPanelsPaintOverEarlierOnes) {
  const auto plan = PlanAt(96);
  // Panel5 overlaps Panel4 by five rows: everything of Panel5 comes after Panel4's last label.
  EXPECT_LT(IndexOf(plan, TextOp(plan, form.Label11->Caption)), IndexOf(plan, TextOp(plan, u"Panel5")));
  EXPECT_LT(IndexOf(plan, PictureOp(plan, form.Image12)), IndexOf(plan, TextOp(plan, u"Panel14")));
}

TEST_F(PaintPlanTest, At144DpiEverythingButUnstretchedPicturesGrowsByHalf) {
  const auto plan = PlanAt(144);
  EXPECT_EQ(form.ClientRect(), (Rect{0, 0, 1835, 1239}));
  EXPECT_EQ(form.Panel3->FormRect(), Rect::FromSize(12, 312, 890, 156));
  const DrawOp& image1 = PictureOp(plan, form.Image1);
  EXPECT_EQ(image1.rect, Rect::FromSize(12 + 3 + 21, 312 + 3 + 14, 119, 132));
  const DrawOp& image6 = PictureOp(plan, form.Image6);
  EXPECT_EQ(image6.rect.Width(), 126);
  EXPECT_EQ(image6.rect.Height(), 217);
  EXPECT_EQ(image6.clip.Width(), 158);  // 105 * 1.5, rounded half away from zero
  EXPECT_EQ(TextOp(plan, form.Label6->Caption).fontHeight, -29);
  EXPECT_EQ(TextOp(plan, u"Panel3").fontHeight, -17);
  // Inside the 3-pixel edge, the 2-pixel bevel and the 5-pixel margin.
  EXPECT_EQ(TextOp(plan, u"Panel3").rect, (Rect{12 + 3 + 2 + 5, 312 + 3 + 2 + 5, 902 - 10, 468 - 10}));
}

TEST_F(PaintPlanTest, ChangingDpiAndBackLeavesTheLayoutAsItWas) {
  const auto before = PlanAt(96);
  PlanAt(144);
  PlanAt(120);
  const auto after = PlanAt(96);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].rect, after[i].rect) << i;
    EXPECT_EQ(before[i].clip, after[i].clip) << i;
    EXPECT_EQ(before[i].fontHeight, after[i].fontHeight) << i;
  }
}

}  // namespace

namespace {

TEST_F(PaintPlanTest, ThePortraitPanelPaintsItsOwnBlackAndTheProfilePanelDoesNot) {
  const auto plan = PlanAt(96);
  auto fillsOf = [&](const forms::TPanel* panel) {
    size_t n = 0;
    for (const DrawOp& op : plan)
      if (op.kind == DrawOp::Kind::Fill && op.rect == panel->ClientRectInForm() && op.color == forms::clBlack) ++n;
    return n;
  };
  EXPECT_EQ(fillsOf(form.Panel1), 1u);
  EXPECT_EQ(fillsOf(form.Panel2), 0u);
  EXPECT_TRUE(std::none_of(plan.begin(), plan.end(), [](const DrawOp& op) {
    return op.kind == DrawOp::Kind::Text && op.text.empty();
  }));  // empty captions draw nothing
  // Panel2 lies over Panel1's right edge, so its edge is drawn after the portrait.
  EXPECT_LT(IndexOf(plan, PictureOp(plan, form.Image7)), IndexOf(plan, TextOp(plan, form.Label2->Caption)));
}

}  // namespace
