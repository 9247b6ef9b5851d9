// The DPI a window is drawn at. The per-monitor functions exist from Windows
// 8.1 and 10 on; they are looked up at run time so that the program still
// starts on Windows 7, where the system DPI is the only one.
#pragma once

#include <windows.h>

namespace forms::win32 {

// The window's own DPI (Windows 10 1607 on), else its monitor's (8.1 on), else the system's.
int DpiOfWindow(HWND window);

}  // namespace forms::win32
