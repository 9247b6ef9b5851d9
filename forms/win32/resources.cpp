#include "forms/win32/resources.h"

#include <windows.h>

#include "forms/win32/win32_text.h"

namespace forms::win32 {
namespace {

UString ResourceNameFor(std::u16string_view name) {
  UString id(name);
  for (char16_t& c : id) {
    if (c == u'.') c = u'_';
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return id;
}

}  // namespace

bool ModuleResources::Read(std::u16string_view name, std::string& bytes) {
  const UString id = ResourceNameFor(name);
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, Wide(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  bytes.assign(static_cast<const char*>(data), SizeofResource(module, found));
  return true;
}

}  // namespace forms::win32
