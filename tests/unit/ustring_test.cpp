#include <gtest/gtest.h>

#include "forms/core/ustring.h"

namespace {

TEST(Utf8ToUtf16, ConvertsJapaneseAndAstralText) {
  forms::UString out;
  ASSERT_TRUE(forms::Utf8ToUtf16("ナイト（ゲーム）\u3000【１】", out));
  EXPECT_EQ(out, u"ナイト（ゲーム）\u3000【１】");
  ASSERT_TRUE(forms::Utf8ToUtf16("\xF0\x9F\x98\x80", out));  // U+1F600
  EXPECT_EQ(out, std::u16string({char16_t(0xD83D), char16_t(0xDE00)}));
  EXPECT_EQ(forms::Utf16ToUtf8(out), "\xF0\x9F\x98\x80");
}

TEST(Utf8ToUtf16, RejectsMalformedInput) {
  const char* bad[] = {
      "\x80",              // stray continuation
      "\xC3",              // cut short
      "\xE3\x81",          // cut short
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
  };
  for (const char* s : bad) {
    forms::UString out;
    EXPECT_FALSE(forms::Utf8ToUtf16(s, out)) << "accepted bytes starting " << std::hex
                                             << (static_cast<unsigned>(static_cast<unsigned char>(s[0])));
  }
}

TEST(SameName, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(forms::SameName(std::string_view("Image2Click"), std::string_view("Image2click")));
  EXPECT_TRUE(forms::SameName(std::u16string_view(u"panel3"), std::u16string_view(u"PANEL3")));
  EXPECT_FALSE(forms::SameName(std::string_view("Image2Click"), std::string_view("Image2Clicks")));
  EXPECT_FALSE(forms::SameName(std::u16string_view(u"ａ"), std::u16string_view(u"Ａ")));  // full-width letters
}

}  // namespace
