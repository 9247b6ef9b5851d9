/* The floor for start-up and memory: a plain Win32 program that opens a black
 * window of StageMenu's size at the same place and does nothing else.
 *
 * Built with one of these defined, it adds one thing StageMenu does, so that its
 * cost in time and memory can be measured alone (bench/report.py --accounting):
 *   BARE_WITH_COM       CoInitialize first
 *   BARE_WITH_TEXT      paints one Japanese line in Tahoma (the linked font's first use)
 * (BARE_WITH_MANIFEST is only a resource: StageMenu's manifest, linked in by CMake.) */
#include <windows.h>
#ifdef BARE_WITH_COM
#include <objbase.h>
#endif

#include "forms/win32/startup_steps.h"

static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
#ifdef BARE_WITH_TEXT
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    FillRect(dc, &ps.rcPaint, (HBRUSH)GetStockObject(BLACK_BRUSH));
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 16, 16, L"もくもくナイト（ゲーム）ステージセレクト", 20);
    DeleteObject(SelectObject(dc, old));
    EndPaint(hwnd, &ps);
    return 0;
  }
#endif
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
#ifdef BARE_WITH_COM
  CoInitialize(NULL);
#endif
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  wc.lpszClassName = L"Bare";
  RegisterClassW(&wc);
  STARTUP_STEP("window class registered");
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
