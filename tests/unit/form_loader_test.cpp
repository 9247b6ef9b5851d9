// The loader against a small form class of its own, so that each rule of the
// stored layout can be broken on its own.
#include <gtest/gtest.h>

#include <map>

#include "fakes.h"
#include "forms/core/form_loader.h"

namespace {

class TTestForm : public forms::TForm {
 public:
  TTestForm() : TForm("TTestForm") {}
  forms::TPanel* Panel1 = nullptr;
  forms::TImage* Image1 = nullptr;
  forms::TLabel* Label1 = nullptr;
  int clicks = 0;

  std::u16string_view LayoutResourceName() const override { return u"TTESTFORM"; }
  void BindFields(forms::FieldBinder& binder) override {
    binder.Bind("Panel1", Panel1);
    binder.Bind("Image1", Image1);
    binder.Bind("Label1", Label1);
  }
  forms::TNotifyEvent FindEventHandler(std::string_view name) override {
    if (forms::SameName(name, "Image1click")) return [this](forms::TObject*) { ++clicks; };
    return {};
  }
};

const char kGoodLayout[] =
    "object Form1: TTestForm\n"                 // 1
    "  Caption = \"Test\"\n"                    // 2
    "  ClientWidth = 300\n"                     // 3
    "  ClientHeight = 200\n"                    // 4
    "  Color = -1\n"                            // 5
    "  Font.Name = \"Tahoma\"\n"                // 6
    "  object Panel1: TPanel\n"                 // 7
    "    Left = 8\n"                            // 8
    "    Top = 10\n"                            // 9
    "    Width = 120\n"                         // 10
    "    Height = 90\n"                         // 11
    "    BorderStyle = bsSingle\n"              // 12
    "    object Image1: TImage\n"               // 13
    "      Width = 40\n"                        // 14
    "      Height = 40\n"                       // 15
    "      Picture = \"pic.jpg\"\n"             // 16
    "      OnClick = Image1Click\n"             // 17
    "    end\n"                                 // 18
    "    object Label1: TLabel\n"               // 19
    "      Caption = \"hi\"\n"                  // 20
    "      Font.Height = -16\n"                 // 21
    "      Font.Color = clWhite\n"              // 22
    "    end\n"                                 // 23
    "  end\n"                                   // 24
    "end\n";

class FormLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resources.entries[u"pic.jpg"] = testing_support::ReadFile(testing_support::PicturePath("Image1.jpg"));
    ASSERT_FALSE(resources.entries[u"pic.jpg"].empty());
  }
  forms::LoadResult Load(const std::string& text) { return forms::LoadLayoutText(form, text, resources); }
  // The good layout with lines replaced (1-based), or removed where the new text is empty.
  static std::string Edited(const std::map<int, std::string>& edits) {
    const std::string text = kGoodLayout;
    std::string out;
    size_t start = 0;
    for (int n = 1; start < text.size(); ++n) {
      const size_t end = text.find('\n', start);
      auto edit = edits.find(n);
      if (edit == edits.end()) out += text.substr(start, end - start) + "\n";
      else if (!edit->second.empty()) out += edit->second + "\n";
      start = end + 1;
    }
    return out;
  }
  static std::string WithLine(int number, const std::string& line) { return Edited({{number, line}}); }

  TTestForm form;
  testing_support::MemoryResources resources;
};

TEST_F(FormLoaderTest, BuildsTheTreeBindsFieldsAndHandlers) {
  const forms::LoadResult result = Load(kGoodLayout);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_NE(form.Panel1, nullptr);
  EXPECT_EQ(form.Image1->Parent, form.Panel1);
  EXPECT_EQ(form.Panel1->Controls, (std::vector<forms::TControl*>{form.Image1, form.Label1}));
  EXPECT_EQ(form.Color, 0xFFFFFFFFu);
  EXPECT_EQ(form.Panel1->BorderStyle, forms::TBorderStyle::Single);
  EXPECT_EQ(form.Image1->Picture->width, 78);
  EXPECT_FALSE(form.Label1->ParentFont);  // a font property makes the font the label's own
  EXPECT_EQ(form.Label1->Font.Height, -16);
  EXPECT_EQ(form.Label1->Font.Name, u"Tahoma");  // the rest comes from the form's font
  form.Image1->Click();
  EXPECT_EQ(form.clicks, 1);
  EXPECT_FALSE(form.Label1->OnClick);
}

TEST_F(FormLoaderTest, RejectsWhatItDoesNotUnderstandNamingLineAndComponent) {
  struct Case {
    int line;
    const char* replacement;
    const char* error;
  };
  const Case cases[] = {
      {1, "object Form1: TOtherForm", "line 1: Form1: the layout is for TOtherForm, not TTestForm"},
      {8, "    Lft = 8", "line 8: Panel1: unknown property Lft for TPanel"},
      {14, "      Caption = \"x\"", "line 14: Image1: unknown property Caption for TImage"},
      {10, "    Width = -1", "line 10: Panel1: Width: value -1 outside 0..32767"},
      {5, "  Color = clPurple", "line 5: Form1: Color: unknown colour clPurple"},
      {5, "  Color = 16777216", "line 5: Form1: Color: colour value 16777216 out of range"},
      {12, "    BorderStyle = bsDouble", "line 12: Panel1: BorderStyle: expected one of bsNone, bsSingle"},
      {12, "    BorderStyle = \"bsSingle\"", "line 12: Panel1: BorderStyle: expected one of bsNone, bsSingle"},
      {9, "    Left = 9", "line 9: Panel1: Left is set twice"},
      {17, "      OnClick = Image9Click", "line 17: Image1: OnClick: the form has no handler Image9Click"},
      {17, "      OnClick = \"Image1Click\"", "line 17: Image1: OnClick: expected a handler name"},
      {16, "      Picture = \"missing.jpg\"", "line 13: Image1: picture missing.jpg not found"},
      {16, "", "line 13: Image1: no Picture given"},
      {19, "    object Label1: TButton", "line 19: Label1: unknown component kind TButton"},
      {19, "    object Panel1: TLabel", "line 19: Panel1: the name is used twice"},
      {19, "    object form1: TLabel", "line 19: form1: the name is used twice"},
      {21, "      Font.Height = \"big\"", "line 21: Label1: Font.Height: expected a number"},
      {21, "      Font.Size = 12", "line 21: Label1: unknown property Font.Size for TLabel"},
      {6, "  Font.Name = \"\"", "line 6: Form1: Font.Name: font name must have 1 to 31 characters"},
      {6, "  PixelsPerInch = 120", "line 6: Form1: PixelsPerInch: only layouts stored at 96 pixels per inch are supported"},
      {18, "      object Inner: TLabel\n      end\n    end",
       "line 18: Inner: TImage Image1 cannot hold other components"},
  };
  for (const Case& c : cases) {
    TTestForm fresh;
    const forms::LoadResult result = forms::LoadLayoutText(fresh, WithLine(c.line, c.replacement), resources);
    EXPECT_FALSE(result.ok) << c.replacement;
    EXPECT_EQ(result.error, c.error) << "replacing line " << c.line << " with: " << c.replacement;
  }
}

TEST_F(FormLoaderTest, FieldsAndComponentsMustMatchBothWays) {
  struct Case {
    std::map<int, std::string> edits;
    const char* error;
  };
  const Case cases[] = {
      {{{19, "    object Label2: TLabel"}}, "line 1: Form1: Label1: the layout has no such component"},
      {{{19, "    object Label1: TPanel"}, {21, ""}, {22, ""}}, "line 1: Form1: Label1: the layout makes it a TPanel"},
      {{{23, "    end\n    object Extra: TLabel\n    end"}}, "line 1: Form1: Extra: the form class has no field for it"},
  };
  for (const Case& c : cases) {
    TTestForm fresh;
    const forms::LoadResult result = forms::LoadLayoutText(fresh, Edited(c.edits), resources);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST_F(FormLoaderTest, ADamagedPictureFailsTheLoadWithTheDecodersReason) {
  std::string& bytes = resources.entries[u"pic.jpg"];
  bytes.resize(bytes.size() / 2);  // cut short
  const forms::LoadResult result = Load(kGoodLayout);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("line 13: Image1: picture pic.jpg: ", 0), 0u) << result.error;
}

}  // namespace
