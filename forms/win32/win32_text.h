// Bridges the core's UTF-16 strings and the Windows API's wide strings, which
// are the same 16-bit units on Windows: the API gets the core's own buffers.
#pragma once

#include <string>
#include <string_view>

#include "forms/core/ustring.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

namespace forms::win32 {

inline const wchar_t* Wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline const wchar_t* Wide(const UString& s) { return Wide(s.c_str()); }
// Not terminated: for calls that take a length.
inline const wchar_t* WideData(std::u16string_view s) { return reinterpret_cast<const wchar_t*>(s.data()); }

// Malformed bytes become U+FFFD rather than failing: this text is only shown.
UString TextFromUtf8(std::string_view utf8);

}  // namespace forms::win32
