// Bridges the core's UTF-16 strings and the Windows API's wide strings, which
// are the same 16-bit units on Windows.
#pragma once

#include <string>
#include <string_view>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

namespace forms::win32 {

inline const wchar_t* Wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

std::wstring WideFromUtf8(const std::string& utf8);

}  // namespace forms::win32
