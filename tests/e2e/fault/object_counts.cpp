// Test build only (StageMenu_faults.exe): with STAGEMENU_COUNT_OBJECTS set, the
// program tells a debugger how many GDI and USER objects it holds whenever its
// thread is posted the registered message "StageMenu.CountObjects":
//   StageMenu objects: gdi=N user=M
// Wine's GetGuiResources is a stub that answers 0, so the counts are taken here:
//   GDI:  every live object of the process, stock objects included. Wine accepts a
//         handle whose upper half is 0 for whichever object holds that slot of its
//         handle table, so GetObjectType over the 65,535 slots finds them all (2 ms).
//   USER: the windows of this thread, top-level, child and message-only (what a
//         click could leave behind: a box, a window); icons and cursors are shared
//         resources loaded once and cannot be listed.
// The count is taken between two messages the thread retrieves (a WH_GETMESSAGE
// hook of its own), on the program's one thread, so nothing runs beside it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

UINT countMessage = 0;

int GdiObjects() {
  int live = 0;
  for (ULONG_PTR slot = 1; slot <= 0xFFFF; ++slot)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(slot)) != 0) ++live;
  return live;
}

BOOL CALLBACK CountChild(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

BOOL CALLBACK CountTopLevel(HWND hwnd, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  EnumChildWindows(hwnd, CountChild, count);
  return TRUE;
}

int UserObjects() {
  int windows = 0;
  const DWORD thread = GetCurrentThreadId();
  EnumThreadWindows(thread, CountTopLevel, reinterpret_cast<LPARAM>(&windows));
  for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
       w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr))
    if (GetWindowThreadProcessId(w, nullptr) == thread) ++windows;
  return windows;
}

LRESULT CALLBACK OnMessageRetrieved(int code, WPARAM removed, LPARAM message) {
  const MSG* msg = reinterpret_cast<const MSG*>(message);
  if (code == HC_ACTION && removed == PM_REMOVE && msg->message == countMessage) {
    char line[80];
    std::snprintf(line, sizeof line, "StageMenu objects: gdi=%d user=%d\n", GdiObjects(), UserObjects());
    OutputDebugStringA(line);
  }
  return CallNextHookEx(nullptr, code, removed, message);
}

struct ObjectCountsOnRequest {
  ObjectCountsOnRequest() {
    if (!std::getenv("STAGEMENU_COUNT_OBJECTS")) return;
    countMessage = RegisterWindowMessageW(L"StageMenu.CountObjects");
    SetWindowsHookExW(WH_GETMESSAGE, OnMessageRetrieved, nullptr, GetCurrentThreadId());
  }
} objectCountsOnRequest __attribute__((init_priority(103)));

}  // namespace
