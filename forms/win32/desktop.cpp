#include "forms/win32/desktop.h"

#include <windows.h>

#include "forms/win32/system_library.h"
#include "forms/win32/win32_text.h"

namespace forms::win32 {

uintptr_t Win32Desktop::OpenWithShell(WindowHandle owner, const char16_t* operation, const char16_t* file,
                                      const char16_t* parameters, const char16_t* directory, int showCommand) {
  // shell32 is loaded on the first launch: the window itself needs nothing of it.
  using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  static const auto shellExecute = SystemFunction<ShellExecuteFn>(L"shell32.dll", "ShellExecuteW");
  if (!shellExecute) return 0;  // what ShellExecuteW answers when out of resources
  HINSTANCE result = shellExecute(static_cast<HWND>(owner), Wide(operation), Wide(file), Wide(parameters),
                                  Wide(directory), showCommand);
  return reinterpret_cast<uintptr_t>(result);
}

int Win32Desktop::ShowMessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption, unsigned type) {
  return MessageBoxW(static_cast<HWND>(owner), Wide(text), Wide(caption), type);
}

}  // namespace forms::win32
