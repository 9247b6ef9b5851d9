// Turns layout values into component properties. Each Read* function returns an
// empty string on success or says what is wrong with the value.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "forms/core/components.h"
#include "forms/core/layout.h"

namespace forms {

std::string ReadInt(const LayoutValue& v, int lo, int hi, int& out);
std::string ReadBool(const LayoutValue& v, bool& out);
std::string ReadString(const LayoutValue& v, UString& out);
std::string ReadColor(const LayoutValue& v, TColor& out);

template <class E>
std::string ReadEnum(const LayoutValue& v, std::initializer_list<std::pair<const char*, E>> names, E& out) {
  if (v.kind == LayoutValue::Kind::Identifier)
    for (const auto& [name, value] : names)
      if (v.identifier == name) return out = value, std::string();
  std::string allowed;
  for (const auto& entry : names) allowed += (allowed.empty() ? "" : ", ") + std::string(entry.first);
  return "expected one of " + allowed;
}

// What a property setter returns for a name it does not know, so that the caller
// can try the next kind of property or report the name.
inline const std::string kNoSuchProperty = "no such property";

// Sets one "Font.*" property; `name` is the part after "Font.".
std::string ReadFontProperty(const std::string& name, const LayoutValue& v, TFont& font);

}  // namespace forms
