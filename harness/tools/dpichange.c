/* Sends WM_DPICHANGED to a window of another process, as Windows does when a
 * window moves to a monitor of another DPI; Wine never sends it itself.
 *
 *   dpichange.exe CLASS TITLE DPI CLIENT_WIDTH CLIENT_HEIGHT
 *
 * The suggested rectangle keeps the window's corner and fits the given client
 * size at the new DPI. Wine 8 does not carry the rectangle across processes
 * (the receiver finds it empty, whether the pointer is the sender's or was
 * written into the receiver's memory), so the receiver's own fallback sizing is
 * what gets exercised. Prints the rectangles afterwards as one JSON line. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

typedef BOOL(WINAPI* AdjustForDpiFn)(LPRECT, DWORD, BOOL, DWORD, UINT);

static int fail(const char* what) {
  printf("{\"ok\": false, \"error\": \"%s\", \"code\": %lu}\n", what, GetLastError());
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return fail("usage: CLASS TITLE DPI CLIENT_WIDTH CLIENT_HEIGHT");
  HWND window = FindWindowW(argv[1], argv[2]);
  if (!window) return fail("window not found");
  const UINT dpi = (UINT)_wtoi(argv[3]);
  RECT suggested = {0, 0, _wtoi(argv[4]), _wtoi(argv[5])};
  AdjustForDpiFn adjust =
      (AdjustForDpiFn)(void*)GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
  const DWORD style = (DWORD)GetWindowLongW(window, GWL_STYLE);
  const DWORD exStyle = (DWORD)GetWindowLongW(window, GWL_EXSTYLE);
  if (!adjust || !adjust(&suggested, style, FALSE, exStyle, dpi)) return fail("AdjustWindowRectExForDpi");
  RECT now;
  GetWindowRect(window, &now);
  OffsetRect(&suggested, now.left - suggested.left, now.top - suggested.top);

  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), (LPARAM)&suggested, SMTO_NORMAL, 60000,
                           &result))
    return fail("SendMessageTimeout");

  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  printf("{\"ok\": true, \"suggested\": [%ld, %ld, %ld, %ld], \"window\": [%ld, %ld, %ld, %ld], "
         "\"client\": [%ld, %ld]}\n",
         suggested.left, suggested.top, suggested.right, suggested.bottom, outer.left, outer.top, outer.right,
         outer.bottom, client.right, client.bottom);
  return 0;
}
