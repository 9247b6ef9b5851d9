// The stored layout's text form and its parser. A layout is a tree of objects:
//
//   # comment
//   object Form1: TForm1
//     Caption = "Form1"          (string: UTF-8, with \" \\ and \uXXXX escapes)
//     ClientWidth = 1223         (integer)
//     Font.Style = [fsBold]      (set of identifiers)
//     Color = clRed              (identifier)
//     object Panel1: TPanel
//       ...
//     end
//   end
//
// One statement a line. The parser checks only the syntax; what the names and
// values mean is the loader's business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/core/ustring.h"

namespace forms {

struct LayoutValue {
  enum class Kind { Integer, String, Identifier, Set };
  Kind kind = Kind::Integer;
  long long integer = 0;
  UString text;                    // Kind::String
  std::string identifier;          // Kind::Identifier
  std::vector<std::string> items;  // Kind::Set
};

struct LayoutProperty {
  std::string name;  // may be dotted, e.g. "Font.Height"
  LayoutValue value;
  int line = 0;
};

struct LayoutObject {
  std::string name;
  std::string className;
  int line = 0;
  std::vector<LayoutProperty> properties;
  std::vector<LayoutObject> children;
};

struct LayoutParseResult {
  bool ok = false;
  LayoutObject root;
  std::string error;  // "line N: ..." when !ok
};

LayoutParseResult ParseLayout(std::string_view text);

}  // namespace forms
