#include "forms/core/properties.h"

namespace forms {
namespace {

struct NamedColor {
  const char* name;
  TColor color;
};

constexpr NamedColor kColors[] = {
    {"clBlack", clBlack},   {"clRed", clRed},         {"clYellow", clYellow},
    {"clAqua", clAqua},     {"clFuchsia", clFuchsia}, {"clWhite", clWhite},
    {"clWindowText", clWindowText}, {"clBtnFace", clBtnFace},
};

constexpr int kMaxFaceNameLength = 31;  // LOGFONT holds 32 characters with the terminator

}  // namespace

std::string ReadInt(const LayoutValue& v, int lo, int hi, int& out) {
  if (v.kind != LayoutValue::Kind::Integer) return "expected a number";
  if (v.integer < lo || v.integer > hi)
    return "value " + std::to_string(v.integer) + " outside " + std::to_string(lo) + ".." + std::to_string(hi);
  out = static_cast<int>(v.integer);
  return {};
}

std::string ReadBool(const LayoutValue& v, bool& out) {
  return ReadEnum(v, {{"true", true}, {"false", false}}, out);
}

std::string ReadString(const LayoutValue& v, UString& out) {
  if (v.kind != LayoutValue::Kind::String) return "expected a string";
  if (v.text.find(u'\0') != UString::npos) return "string holds a NUL character";
  out = v.text;
  return {};
}

// A colour is a name, a plain 0x00BBGGRR number, or a negative number whose high
// byte marks a system colour (-1 is system colour 255).
std::string ReadColor(const LayoutValue& v, TColor& out) {
  if (v.kind == LayoutValue::Kind::Identifier) {
    for (const NamedColor& c : kColors)
      if (v.identifier == c.name) return out = c.color, std::string();
    return "unknown colour " + v.identifier;
  }
  if (v.kind != LayoutValue::Kind::Integer) return "expected a colour";
  if (v.integer >= 0 && v.integer <= 0xFFFFFF) return out = static_cast<TColor>(v.integer), std::string();
  if (v.integer < 0 && v.integer >= -0x1000000)
    return out = static_cast<TColor>(static_cast<int32_t>(v.integer)), std::string();
  return "colour value " + std::to_string(v.integer) + " out of range";
}

namespace {

std::string ReadFontStyle(const LayoutValue& v, unsigned& out) {
  if (v.kind != LayoutValue::Kind::Set) return "expected a set such as [fsBold]";
  unsigned style = 0;
  for (const std::string& item : v.items) {
    unsigned bit = 0;
    const std::string error = ReadEnum(
        LayoutValue{LayoutValue::Kind::Identifier, 0, {}, item, {}},
        {{"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}},
        bit);
    if (!error.empty()) return error;
    if (style & bit) return item + " repeated";
    style |= bit;
  }
  out = style;
  return {};
}

}  // namespace

std::string ReadFontProperty(const std::string& name, const LayoutValue& v, TFont& font) {
  if (name == "Name") {
    UString face;
    if (std::string e = ReadString(v, face); !e.empty()) return e;
    if (face.empty() || face.size() > kMaxFaceNameLength) return "font name must have 1 to 31 characters";
    font.Name = face;
    return {};
  }
  if (name == "Height") return ReadInt(v, -1000, 1000, font.Height);
  if (name == "Style") return ReadFontStyle(v, font.Style);
  if (name == "Color") return ReadColor(v, font.Color);
  if (name == "Charset") {
    if (v.kind == LayoutValue::Kind::Identifier)
      return ReadEnum(v, {{"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}, {"SHIFTJIS_CHARSET", 128}}, font.Charset);
    return ReadInt(v, 0, 255, font.Charset);
  }
  return kNoSuchProperty;
}

}  // namespace forms
