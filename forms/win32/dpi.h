// DPI queries. The per-monitor functions exist from Windows 8.1 and 10 on; they
// are looked up at run time so that the program still starts on Windows 7,
// where it falls back to the system DPI.
#pragma once

#include <windows.h>

namespace forms::win32 {

// The DPI of the monitor that holds the point.
int DpiAtPoint(POINT p);
// The DPI the window is drawn at.
int DpiOfWindow(HWND window);
// The outer window size for a client size, at a DPI.
SIZE WindowSizeForClient(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi);

}  // namespace forms::win32
