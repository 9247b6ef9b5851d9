// The stage-select form as the product builds it: its real layout and
// pictures, its handlers, and what they ask of the shell.
#include <gtest/gtest.h>

#include <cstdint>

#include "Unit1.h"
#include "fakes.h"
#include "forms/core/form_loader.h"

namespace {

using testing_support::RecordingDesktop;

class StageFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::SourceTreeResources resources;
    const forms::LoadResult loaded = forms::LoadForm(form, resources);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    form.SetDesktop(desktop);
    form.Handle = reinterpret_cast<forms::WindowHandle>(uintptr_t{0x1234});
    testing_support::FixedMeasurer measurer;
    form.ScaleTo(96, measurer);
  }

  forms::TImage& Image(const char16_t* name) {
    auto* image = dynamic_cast<forms::TImage*>(form.FindComponent(name));
    EXPECT_NE(image, nullptr) << "no picture named " << forms::Utf16ToUtf8(name);
    return *image;
  }

  TForm1 form;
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
