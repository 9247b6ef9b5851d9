#include "forms/win32/resources.h"

#include <windows.h>

#include "forms/win32/win32_text.h"

namespace forms::win32 {

// String names are matched ignoring case, as the resource compiler stores them upper-cased.
bool ModuleResources::Read(std::u16string_view name, std::string& bytes) {
  const UString id(name);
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
