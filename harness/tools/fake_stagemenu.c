/* A tiny program that looks to the end-to-end harness like StageMenu: a "Form1" window
 * with a 1223x826 client area (at 96 DPI, scaled by the system DPI) whose outer corner is
 * at 0,0, and two pictures that launch a stage file through the shell on a left click.
 * It exists only so the harness can be tested before and apart from the real program.
 * "--box-type N" changes the MessageBoxW type (default MB_ICONERROR), so that a test can
 * show the harness telling the icons apart.
 */
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <wchar.h>

#define BASE_FOLDER L"c:\\\u3082\u304f\u3082\u304f\u30ca\u30a4\u30c8\\\u3082\u304f\u3082\u304f\u30ca\u30a4\u30c8\uff08\u30b2\u30fc\u30e0\uff09.files"
#define FAILED_TEXT L"\u8d77\u52d5\u306b\u5931\u6557\u3057\u307e\u3057\u305f"
#define ERROR_CAPTION L"\u30a8\u30e9\u30fc"

struct picture {
    RECT bounds_96; /* client coordinates at 96 DPI */
    COLORREF colour;
    const wchar_t *relative_path;
};

/* Image1 and Image10 of the stage cards: panel origin + sunken edge (2) + picture offset. */
static const struct picture g_pictures[] = {
    {{8 + 2 + 14, 208 + 2 + 9, 8 + 2 + 14 + 79, 208 + 2 + 9 + 88},
     RGB(0, 160, 255),
     L"\\\u3082\u304f\u3082\u304f\u30ca\u30a4\u30c8\u308b\u3074\u3010\uff11\u306e\u3060\u3093\u3011_files\\tobi1.swf"},
    {{607 + 2 + 7, 243 + 2 + 10, 607 + 2 + 7 + 90, 243 + 2 + 10 + 92},
     RGB(255, 128, 0),
     L"\\\u3082\u304f\u3082\u304f\u30ca\u30a4\u30c8\u308b\u3074\u3010\uff18\u306e\u3060\u3093\u3011_files\\tobi8.swf"},
};
#define PICTURE_COUNT ((int)(sizeof g_pictures / sizeof g_pictures[0]))

static UINT g_dpi = 96;
static UINT g_box_type = MB_ICONERROR;
static int g_pressed = -1;

static RECT scaled(const RECT *r)
{
    RECT s = {MulDiv(r->left, (int)g_dpi, 96), MulDiv(r->top, (int)g_dpi, 96), MulDiv(r->right, (int)g_dpi, 96),
              MulDiv(r->bottom, (int)g_dpi, 96)};
    return s;
}

static int picture_at(LPARAM lp)
{
    POINT pt = {(short)LOWORD(lp), (short)HIWORD(lp)};
    for (int i = 0; i < PICTURE_COUNT; i++) {
        RECT r = scaled(&g_pictures[i].bounds_96);
        if (PtInRect(&r, pt)) return i;
    }
    return -1;
}

static void launch(HWND hwnd, int index)
{
    wchar_t path[MAX_PATH * 2];
    lstrcpyW(path, BASE_FOLDER);
    lstrcatW(path, g_pictures[index].relative_path);
    HINSTANCE result = ShellExecuteW(hwnd, L"open", path, NULL, NULL, SW_SHOWMAXIMIZED);
    char note[64];
    wsprintfA(note, "fake: ShellExecuteW gave %u\n", (unsigned)(UINT_PTR)result);
    OutputDebugStringA(note);
    if ((UINT_PTR)result <= 32) MessageBoxW(hwnd, FAILED_TEXT, ERROR_CAPTION, g_box_type);
}

static void paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    for (int i = 0; i < PICTURE_COUNT; i++) {
        RECT r = scaled(&g_pictures[i].bounds_96);
        HBRUSH b = CreateSolidBrush(g_pictures[i].colour);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    EndPaint(hwnd, &ps);
}

/* What the window received goes to the debugger output, which the harness keeps in its
   session log: a click that launches nothing can then be told from one that never came.
   (Wine 8 logs only the A form of OutputDebugString.) */
static void trace_mouse(const char *what, LPARAM lp)
{
    char note[64];
    wsprintfA(note, "fake: button %s at %d,%d\n", what, (short)LOWORD(lp), (short)HIWORD(lp));
    OutputDebugStringA(note);
}

static LRESULT CALLBACK form_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_LBUTTONDOWN:
        trace_mouse("down", lp);
        g_pressed = picture_at(lp);
        if (g_pressed >= 0) SetCapture(hwnd);
        return 0;
    case WM_LBUTTONDBLCLK: /* the second press of a double-click marks nothing */
        trace_mouse("double", lp);
        return 0;
    case WM_LBUTTONUP: {
        trace_mouse("up", lp);
        int pressed = g_pressed;
        g_pressed = -1;
        if (GetCapture() == hwnd) ReleaseCapture();
        if (pressed >= 0 && picture_at(lp) == pressed) launch(hwnd, pressed);
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (g_pressed >= 0) OutputDebugStringA("fake: capture lost with a picture pressed\n");
        g_pressed = -1;
        return 0;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show)
{
    (void)prev;
    const wchar_t *type = wcsstr(cmd, L"--box-type ");
    if (type) g_box_type = (UINT)wcstoul(type + 11, NULL, 0);
    HRESULT com = CoInitialize(NULL);
    HDC screen = GetDC(NULL);
    g_dpi = (UINT)GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(NULL, screen);

    WNDCLASSW wc = {0};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = form_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = L"TForm1";
    RegisterClassW(&wc);

    RECT r = {0, 0, MulDiv(1223, (int)g_dpi, 96), MulDiv(826, (int)g_dpi, 96)};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, L"TForm1", L"Form1", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                                r.bottom - r.top, NULL, NULL, inst, NULL);
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);

    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}
