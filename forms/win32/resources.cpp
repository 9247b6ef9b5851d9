#include "forms/win32/resources.h"

#include <windows.h>

#include "forms/win32/win32_text.h"

namespace forms::win32 {
namespace {

std::wstring ResourceNameFor(std::u16string_view name) {
  std::wstring id = Wide(name);
  for (wchar_t& c : id) {
    if (c == L'.') c = L'_';
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return id;
}

}  // namespace

bool ModuleResources::Read(std::u16string_view name, std::string& bytes) {
  const std::wstring id = ResourceNameFor(name);
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, id.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  bytes.assign(static_cast<const char*>(data), SizeofResource(module, found));
  return true;
}

}  // namespace forms::win32
