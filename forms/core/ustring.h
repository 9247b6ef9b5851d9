// UTF-16 text, the form the Windows API takes, used for every caption and path.
#pragma once

#include <string>
#include <string_view>

namespace forms {

using UString = std::u16string;

// Converts UTF-8 to UTF-16. Returns false on malformed input (bad lead or
// continuation byte, overlong form, surrogate code point, value past U+10FFFF).
bool Utf8ToUtf16(std::string_view utf8, UString& out);

std::string Utf16ToUtf8(std::u16string_view text);

// Case-insensitive comparison of ASCII letters; other characters compare exactly.
// Component and handler names are ASCII identifiers.
bool SameName(std::u16string_view a, std::u16string_view b);
bool SameName(std::string_view a, std::string_view b);

}  // namespace forms
