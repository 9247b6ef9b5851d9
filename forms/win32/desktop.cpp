#include "forms/win32/desktop.h"

#include <windows.h>
#include <shellapi.h>

#include "forms/win32/win32_text.h"

namespace forms::win32 {

uintptr_t Win32Desktop::OpenWithShell(WindowHandle owner, const char16_t* operation, const char16_t* file,
                                      const char16_t* parameters, const char16_t* directory, int showCommand) {
  HINSTANCE result = ShellExecuteW(static_cast<HWND>(owner), Wide(operation), Wide(file), Wide(parameters),
                                   Wide(directory), showCommand);
  return reinterpret_cast<uintptr_t>(result);
}

int Win32Desktop::ShowMessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption, unsigned type) {
  return MessageBoxW(static_cast<HWND>(owner), Wide(text), Wide(caption), type);
}

}  // namespace forms::win32
