// The two desktop operations a form's handlers use: open a document with the
// shell, and show a message box. The product routes them to ShellExecuteW and
// MessageBoxW; tests put a recording fake in their place.
#pragma once

#include <cstdint>

namespace forms {

using WindowHandle = void*;

constexpr int kShowMaximized = 3;        // SW_SHOWMAXIMIZED
constexpr unsigned kIconError = 0x10;    // MB_ICONERROR, with the default single OK button
constexpr uintptr_t kShellSuccessAbove = 32;  // ShellExecute results above this mean success

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Null parameters and directory mean none. Returns the shell's instance value.
  virtual uintptr_t OpenWithShell(WindowHandle owner, const char16_t* operation, const char16_t* file,
                                  const char16_t* parameters, const char16_t* directory,
                                  int showCommand) = 0;
  // Blocks until the user dismisses the box; returns the button pressed.
  virtual int ShowMessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption,
                             unsigned type) = 0;
};

}  // namespace forms
