/* The floor for start-up and memory: a plain Win32 program that opens a black
 * window of StageMenu's size at the same place and does nothing else. */
#include <windows.h>

#include "step_log.h"

static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (msg == WM_PAINT) {  /* the default painting, timed in the step-log build */
    STARTUP_STEP("paint begins");
    const LRESULT result = DefWindowProcW(hwnd, msg, wp, lp);
    STARTUP_STEP("paint ended");
    STARTUP_STEPS_WRITE();
    return result;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, PWSTR cmd, int show) {
  (void)prev, (void)cmd, (void)show;
  STARTUP_STEP("entry point");
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  wc.lpszClassName = L"Bare";
  RegisterClassW(&wc);
  RECT r = {0, 0, 1223, 826};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND hwnd = CreateWindowW(L"Bare", L"Form1", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left, r.bottom - r.top,
                            NULL, NULL, instance, NULL);
  STARTUP_STEP("window created");
  ShowWindow(hwnd, SW_SHOWNORMAL);
  STARTUP_STEP("ShowWindow returned");
  UpdateWindow(hwnd);
  STARTUP_STEP("shown and updated");
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
