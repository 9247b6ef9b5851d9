// The desktop operations of the product: ShellExecuteW and MessageBoxW.
#pragma once

#include "forms/core/desktop.h"

namespace forms::win32 {

class Win32Desktop : public DesktopServices {
 public:
  uintptr_t OpenWithShell(WindowHandle owner, const char16_t* operation, const char16_t* file,
                          const char16_t* parameters, const char16_t* directory, int showCommand) override;
  int ShowMessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption, unsigned type) override;
};

}  // namespace forms::win32
