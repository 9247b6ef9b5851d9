#include "forms/win32/system_library.h"

#include <cwchar>

namespace forms::win32 {

FARPROC SystemProcedure(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) {
    wchar_t path[MAX_PATH];
    const UINT folder = GetSystemDirectoryW(path, MAX_PATH);
    if (folder == 0 || folder + 1 + std::wcslen(module) >= MAX_PATH) return nullptr;
    path[folder] = L'\\';
    std::wcscpy(path + folder + 1, module);
    handle = LoadLibraryW(path);
  }
  return handle ? GetProcAddress(handle, name) : nullptr;
}

}  // namespace forms::win32
