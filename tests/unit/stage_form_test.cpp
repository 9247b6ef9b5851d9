// The stage-select form as the product builds it: its real layout and
// pictures, its handlers, and what they ask of the shell.
#include <gtest/gtest.h>

#include <cstdint>

#include "stage_form_fixture.h"

namespace {

using testing_support::RecordingDesktop;

class StageFormTest : public testing_support::LoadedStageForm {
 protected:
  void SetUp() override {
    LoadedStageForm::SetUp();
    form.SetDesktop(desktop);
    form.Handle = reinterpret_cast<forms::WindowHandle>(uintptr_t{0x1234});
  }

  // The picture of that name; a failure, and a picture that opens nothing, when there is none.
  forms::TImage& Image(const char16_t* name) {
    if (auto* image = dynamic_cast<forms::TImage*>(form.FindComponent(name))) return *image;
    ADD_FAILURE() << "no picture named " << forms::Utf16ToUtf8(name);
    static forms::TImage none;
    return none;
  }

  RecordingDesktop desktop;
};

struct StageCase {
  const char16_t* picture;
  const char16_t* path;
};

const forms::UString kBase = u"c:\\もくもくナイト\\もくもくナイト（ゲーム）.files";

const StageCase kStages[] = {
    {u"Image1", u"\\もくもくナイトるぴ【１のだん】_files\\tobi1.swf"},
    {u"Image2", u"\\もくもくナイトるぴ【２のだん】_files\\tobi2.swf"},
    {u"Image3", u"\\もくもくナイトるぴ【３のだん】_files\\tobi3.swf"},
    {u"Image4", u"\\もくもくナイトるぴ【４のだん】_files\\tobi4.swf"},
    {u"Image5", u"\\もくもくナイトるぴ【５のだん】_files\\tobi5.swf"},
    {u"Image6", u"\\もくもくナイトるぴ【２～５の段まとめ】_files\\tobi-a2-5.swf"},
    {u"Image8", u"\\もくもくナイトるぴ【６のだん】_files\\tobi6.swf"},
    {u"Image9", u"\\もくもくナイトるぴ【７のだん】_files\\tobi7.swf"},
    {u"Image10", u"\\もくもくナイトるぴ【８のだん】_files\\tobi8.swf"},
    {u"Image11", u"\\もくもくナイトるぴ【９のだん】_files\\tobi9.swf"},
    {u"Image12", u"\\もくもくナイトるぴ【６～９の段まとめ】_files\\tobi-b6-9.swf"},
    {u"Image13", u"\\もくもくナイトるぴ【ぽん川道場】_files\\tobi-c-ALL.swf"},
    {u"Image14", u"\\もくもくナイトるぴ【雷丸＜最終ステージ＞】_files\\tobi-d-Last.swf"},
};

TEST_F(StageFormTest, EachStagePictureOpensItsOwnFileMaximisedThroughTheShell) {
  for (const StageCase& stage : kStages) {
    SCOPED_TRACE(forms::Utf16ToUtf8(stage.picture));
    desktop.launches.clear();
    Image(stage.picture).Click();
    ASSERT_EQ(desktop.launches.size(), 1u);
    const auto& call = desktop.launches.front();
    EXPECT_EQ(call.file, kBase + stage.path);
    EXPECT_EQ(call.operation, u"open");
    EXPECT_EQ(call.owner, form.Handle);
    EXPECT_TRUE(call.parametersNull);
    EXPECT_TRUE(call.directoryNull);
    EXPECT_EQ(call.showCommand, 3);
    EXPECT_TRUE(desktop.boxes.empty());
  }
}

TEST_F(StageFormTest, PathsUseFullWidthCharactersExactly) {
  Image(u"Image14").Click();
  const std::u16string& path = desktop.launches.at(0).file;
  // The brackets, angle brackets and digits are full-width code points, not ASCII.
  EXPECT_NE(path.find(u'\u3010'), std::u16string::npos);
  EXPECT_NE(path.find(u'\uFF1C'), std::u16string::npos);
  EXPECT_NE(path.find(u'\uFF08'), std::u16string::npos);
  EXPECT_EQ(path.find(u'<'), std::u16string::npos);
  EXPECT_EQ(path.substr(0, 3), u"c:\\");
  EXPECT_EQ(LFilePath1, kBase);
  EXPECT_EQ(LFilePath1.back(), u's');  // no trailing separator: each relative path brings its own
}

TEST_F(StageFormTest, ResultsOf32OrLessShowTheErrorBoxAndOthersDoNot) {
  struct ResultCase {
    uintptr_t result;
    bool box;
  };
  const ResultCase cases[] = {
      {0, true},     {2, true},     {3, true},   {31, true},         {32, true},
      {33, false},   {42, false},   {0x7FFFFFFF, false},
      {static_cast<uintptr_t>(-1), false},  // negative only if taken as signed
      {static_cast<uintptr_t>(INTPTR_MIN), false},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE("shell result " + std::to_string(c.result));
    desktop.boxes.clear();
    desktop.result = c.result;
    Image(u"Image10").Click();
    ASSERT_EQ(desktop.boxes.size(), c.box ? 1u : 0u);
    if (!c.box) continue;
    const auto& box = desktop.boxes.front();
    EXPECT_EQ(box.text, u"起動に失敗しました");
    EXPECT_EQ(box.caption, u"エラー");
    EXPECT_EQ(box.type, 0x10u);
    EXPECT_EQ(box.owner, form.Handle);
  }
}

TEST_F(StageFormTest, AFailedLaunchIsNotRetriedAndTheNextClickTriesAgain) {
  desktop.result = 2;
  Image(u"Image3").Click();
  Image(u"Image3").Click();
  EXPECT_EQ(desktop.launches.size(), 2u);
  EXPECT_EQ(desktop.boxes.size(), 2u);
}

TEST_F(StageFormTest, BindsLowerCaseHandlerThroughTheLayoutsSpelling) {
  EXPECT_TRUE(form.FindEventHandler("Image2Click"));
  EXPECT_TRUE(form.FindEventHandler("IMAGE2CLICK"));
  EXPECT_FALSE(form.FindEventHandler("Image7Click"));
  EXPECT_FALSE(form.FindEventHandler("Image2Clic"));
  Image(u"Image2").Click();
  EXPECT_EQ(desktop.launches.at(0).file, kBase + u"\\もくもくナイトるぴ【２のだん】_files\\tobi2.swf");
}

TEST_F(StageFormTest, FieldsPointAtTheLayoutsComponents) {
  EXPECT_EQ(form.Panel8, form.FindComponent(u"Panel8"));
  EXPECT_EQ(form.Image6->Parent, form.Panel8);
  EXPECT_EQ(form.Label23->Parent, form.Panel8);
  EXPECT_EQ(form.Label50->Parent, form.Panel15);
  EXPECT_EQ(form.Width, 1223);
  EXPECT_EQ(form.Height, 826);
  EXPECT_EQ(form.Caption, u"Form1");
}

TEST_F(StageFormTest, PicturesDecodeAtTheSizesTheirControlsExpect) {
  struct PictureCase {
    const char16_t* name;
    int width, height;
    bool stretch;
  };
  const PictureCase cases[] = {
      {u"Image1", 78, 89, true},   {u"Image2", 118, 83, true},   {u"Image3", 76, 89, true},
      {u"Image4", 106, 104, true}, {u"Image5", 103, 96, true},   {u"Image6", 126, 217, false},
      {u"Image8", 110, 62, true},  {u"Image9", 100, 73, true},   {u"Image10", 86, 86, true},
      {u"Image11", 110, 60, true}, {u"Image12", 114, 252, false}, {u"Image13", 433, 138, true},
      {u"Image14", 377, 166, true},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(forms::Utf16ToUtf8(c.name));
    const forms::TImage& image = Image(c.name);
    ASSERT_TRUE(image.Picture);
    EXPECT_EQ(image.Picture->width, c.width);
    EXPECT_EQ(image.Picture->height, c.height);
    EXPECT_EQ(image.Stretch, c.stretch);
    EXPECT_TRUE(image.OnClick);
  }
}

TEST_F(StageFormTest, ClickingLabelsPanelsAndBackgroundFindsNoClickableControl) {
  const forms::Point points[] = {
      {form.Label6->FormRect().left + 2, form.Label6->FormRect().top + 2},  // a label
      {form.Panel3->FormRect().left, form.Panel3->FormRect().top},          // a panel's edge
      {form.Panel3->FormRect().left + 300, form.Panel3->FormRect().top + 90},  // a panel's own area
      {1000, 800},                                                          // the background
  };
  for (const forms::Point& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    forms::TControl* hit = form.ControlAt(p);
    ASSERT_NE(hit, nullptr);
    EXPECT_FALSE(hit->OnClick);
  }
}

}  // namespace

namespace {

TEST_F(StageFormTest, HoldsEveryComponentInCreationOrder) {
  size_t panels = 0, images = 0, labels = 0;
  std::vector<std::string> topLevel;
  for (const auto& c : form.Components()) {
    panels += dynamic_cast<const forms::TPanel*>(c.get()) != nullptr;
    images += dynamic_cast<const forms::TImage*>(c.get()) != nullptr;
    labels += dynamic_cast<const forms::TLabel*>(c.get()) != nullptr;
  }
  for (const forms::TControl* c : form.Controls) topLevel.push_back(forms::Utf16ToUtf8(c->Name));
  EXPECT_EQ(form.Components().size(), 83u);
  EXPECT_EQ(panels, 15u);
  EXPECT_EQ(images, 14u);
  EXPECT_EQ(labels, 54u);
  const std::vector<std::string> expected = {
      "Label1", "Label5", "Label51", "Label52", "Label53", "Label54", "Panel1", "Panel2",
      "Panel3", "Panel4", "Panel5", "Panel6", "Panel7", "Panel8", "Panel9", "Panel10",
      "Panel11", "Panel12", "Panel13", "Panel14", "Panel15"};
  EXPECT_EQ(topLevel, expected);
  // Within a card: the picture first, then the labels in number order.
  ASSERT_EQ(form.Panel8->Controls.size(), 6u);
  EXPECT_EQ(form.Panel8->Controls[0], form.Image6);
  EXPECT_EQ(form.Panel8->Controls[1], form.Label21);
  EXPECT_EQ(form.Panel8->Controls[5], form.Label25);
  EXPECT_EQ(form.Panel2->Controls, (std::vector<forms::TControl*>{form.Label2, form.Label3, form.Label4}));
  EXPECT_EQ(form.Panel1->Controls, (std::vector<forms::TControl*>{form.Image7}));
}

TEST_F(StageFormTest, TheHeroPortraitAndTheHeaderReactToNoClick) {
  EXPECT_FALSE(form.Image7->OnClick);
  ASSERT_TRUE(form.Image7->Picture);
  EXPECT_EQ(form.Image7->Picture->width, 87);
  EXPECT_EQ(form.Image7->Picture->height, 104);
  EXPECT_TRUE(form.Image7->Stretch);
  for (const auto& c : form.Components()) {
    if (dynamic_cast<const forms::TLabel*>(c.get()) || dynamic_cast<const forms::TPanel*>(c.get())) {
      EXPECT_FALSE(c->OnClick) << forms::Utf16ToUtf8(c->Name);
    }
  }
  const forms::Rect portrait = form.Image7->FormRect();
  EXPECT_EQ(form.ControlAt({portrait.left + 40, portrait.top + 40}), form.Image7);
}

TEST_F(StageFormTest, HeaderAndFooterSitWhereTheLayoutPutsThem) {
  EXPECT_EQ(form.Label1->FormRect().top, 0);  // the title starts at the very top
  EXPECT_EQ(form.Label1->Font.Style, forms::fsBold | forms::fsItalic);
  EXPECT_EQ(form.Label1->Font.Color, forms::clRed);
  EXPECT_EQ(form.Label1->Font.Height, -37);
  EXPECT_FALSE(form.Panel1->ParentBackground);  // paints its own black
  EXPECT_EQ(form.Panel1->Color, 0xFFFFFFFFu);
  EXPECT_TRUE(form.Panel2->ParentBackground);
  EXPECT_EQ(form.Panel2->FormRect().left, form.Panel1->FormRect().right - 2);  // overlaps by two columns
  EXPECT_EQ(form.Label53->Caption.front(), u'\u3000');
  EXPECT_EQ(form.Label54->Caption.front(), u'\u3000');
  EXPECT_EQ(form.Label54->Top + 19, 826 - 8);  // the last line ends 8 pixels above the bottom
  for (forms::TLabel* footer : {form.Label51, form.Label52})
    EXPECT_EQ(footer->Alignment, forms::TAlignment::Center);
  EXPECT_EQ(form.Label53->Font.Color, forms::clFuchsia);
}

}  // namespace
