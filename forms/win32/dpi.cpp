#include "forms/win32/dpi.h"

#include "forms/core/geometry.h"
#include "forms/win32/system_library.h"

namespace forms::win32 {
namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// Looked up once, by Sources().
GetDpiForWindowFn getDpiForWindow = nullptr;
GetDpiForMonitorFn getDpiForMonitor = nullptr;

int OwnDpi(void* window) { return static_cast<int>(getDpiForWindow(static_cast<HWND>(window))); }

int MonitorDpi(void* window) {
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI: what the user set for that monitor
  UINT x = 0, y = 0;
  HMONITOR monitor = MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
  return SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) ? static_cast<int>(x) : 0;
}

int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi;
}

const DpiSources& Sources() {
  static const DpiSources sources = [] {
    getDpiForWindow = SystemFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    // Where the window's own DPI is known, shcore.dll is not loaded for nothing.
    if (!getDpiForWindow) getDpiForMonitor = SystemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
    return DpiSources{getDpiForWindow ? OwnDpi : nullptr, getDpiForMonitor ? MonitorDpi : nullptr, SystemDpi};
  }();
  return sources;
}

}  // namespace

int DpiOfWindow(HWND window) { return WindowDpi(window, Sources()); }

}  // namespace forms::win32
