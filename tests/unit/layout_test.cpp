#include <gtest/gtest.h>

#include "forms/core/layout.h"

namespace {

TEST(ParseLayout, ReadsNestedObjectsAndEveryKindOfValue) {
  const auto result = forms::ParseLayout(
      "\xEF\xBB\xBF# a form\r\n"
      "object Form1: TForm1\r\n"
      "  Caption = \"Form\\u3000\\\"1\\\"\"\n"
      "  Font.Height = -11\n"
      "  Font.Style = [fsBold, fsItalic]\n"
      "  Color = clRed\n"
      "  Empty = []\n"
      "  object Panel1: TPanel\n"
      "    object Image1: TImage\n"
      "    end\n"
      "  end\n"
      "end\n");
  ASSERT_TRUE(result.ok) << result.error;
  const forms::LayoutObject& root = result.root;
  EXPECT_EQ(root.name, "Form1");
  EXPECT_EQ(root.className, "TForm1");
  ASSERT_EQ(root.properties.size(), 5u);
  EXPECT_EQ(root.properties[0].value.text, u"Form\u3000\"1\"");
  EXPECT_EQ(root.properties[1].name, "Font.Height");
  EXPECT_EQ(root.properties[1].value.integer, -11);
  EXPECT_EQ(root.properties[2].value.items, (std::vector<std::string>{"fsBold", "fsItalic"}));
  EXPECT_EQ(root.properties[3].value.identifier, "clRed");
  EXPECT_TRUE(root.properties[4].value.items.empty());
  EXPECT_EQ(root.properties[4].line, 7);
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].line, 8);
  ASSERT_EQ(root.children[0].children.size(), 1u);
  EXPECT_EQ(root.children[0].children[0].className, "TImage");
}

TEST(ParseLayout, RejectsBrokenSyntaxNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "line 1: no object in layout"},
      {"object Form1: TForm1\n", "line 2: missing 'end' for Form1"},
      {"object Form1 TForm1\nend\n", "line 1: expected 'object Name: Class'"},
      {"end\n", "line 1: 'end' without 'object'"},
      {"Left = 1\n", "line 1: property outside any object"},
      {"object F: T\n  Left 1\nend\n", "line 2: expected '=' after Left"},
      {"object F: T\n  Left = \nend\n", "line 2: Left: missing value"},
      {"object F: T\n  Left = 12x\nend\n", "line 2: Left: bad number"},
      {"object F: T\n  Left = 99999999999\nend\n", "line 2: Left: number out of range"},
      {"object F: T\n  Caption = \"abc\nend\n", "line 2: Caption: unterminated string"},
      {"object F: T\n  Caption = \"\\q\"\nend\n", "line 2: Caption: unknown escape in string"},
      {"object F: T\n  Caption = \"\\uD800\"\nend\n", "line 2: Caption: bad \\u escape"},
      {"object F: T\n  Caption = \"\\u30", "line 2: Caption: \\u escape cut short"},
      {"object F: T\n  Caption = \"\xC3\x28\"\nend\n", "line 2: Caption: string is not valid UTF-8"},
      {"object F: T\n  Font.Style = [fsBold\nend\n", "line 2: Font.Style: expected ']'"},
      {"object F: T\n  Left = 1 2\nend\n", "line 2: Left: unexpected text after the value"},
      {"object F: T\nend\nobject G: T\nend\n", "line 3: a second root object"},
      {"object F: T\nend extra\n", "line 2: unexpected text after 'end'"},
  };
  for (const Case& c : cases) {
    const auto result = forms::ParseLayout(c.text);
    EXPECT_FALSE(result.ok) << c.text;
    EXPECT_EQ(result.error, c.error) << c.text;
  }
}

TEST(ParseLayout, StopsRunawayNesting) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "object P" + std::to_string(i) + ": TPanel\n";
  const auto result = forms::ParseLayout(text);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "line 33: objects nested too deeply");
}

}  // namespace
