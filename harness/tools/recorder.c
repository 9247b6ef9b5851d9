/* Stand-in for the program the desktop registers for ".swf" in the test prefix.
 *
 * Every start appends one UTF-8 JSON line to launches.log beside this exe:
 *   {"pid":..,"path":"<argv[1]>","argc":..,"cmdline":"..","flags":..,"show":..,"mode":".."}
 * then acts by the mode files beside it, so a test can switch behaviour without
 * touching the registry:
 *   fail    exit at once with code 1
 *   linger  stay alive with a window for the number of seconds in the file (default 30)
 *   (none)  exit at once with code 0
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static wchar_t g_dir[MAX_PATH];

static int utf8_of(const wchar_t *w, char *out, int cap)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out, cap, NULL, NULL);
    if (n <= 0) {
        out[0] = 0;
        return 0;
    }
    return n - 1;
}

/* Appends s as a JSON string literal; non-ASCII stays raw UTF-8. */
static void json_string(char *buf, size_t cap, size_t *len, const wchar_t *s)
{
    static char utf8[65536];
    utf8_of(s ? s : L"", utf8, (int)sizeof utf8);
    if (*len + 1 < cap) buf[(*len)++] = '"';
    for (const unsigned char *p = (const unsigned char *)utf8; *p && *len + 8 < cap; p++) {
        if (*p == '"' || *p == '\\') {
            buf[(*len)++] = '\\';
            buf[(*len)++] = (char)*p;
        } else if (*p < 0x20) {
            *len += (size_t)snprintf(buf + *len, cap - *len, "\\u%04x", *p);
        } else {
            buf[(*len)++] = (char)*p;
        }
    }
    if (*len + 1 < cap) buf[(*len)++] = '"';
    buf[*len] = 0;
}

static void path_beside(const wchar_t *name, wchar_t *out)
{
    _snwprintf(out, MAX_PATH, L"%ls\\%ls", g_dir, name);
    out[MAX_PATH - 1] = 0;
}

static int file_exists(const wchar_t *name)
{
    wchar_t p[MAX_PATH];
    path_beside(name, p);
    return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES;
}

static int read_number(const wchar_t *name, int fallback)
{
    wchar_t p[MAX_PATH];
    char text[32] = {0};
    DWORD got = 0;
    path_beside(name, p);
    HANDLE h = CreateFileW(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return fallback;
    ReadFile(h, text, sizeof text - 1, &got, NULL);
    CloseHandle(h);
    int v = atoi(text);
    return v > 0 ? v : fallback;
}

/* A record that cannot be written must not pass for a click the program lost:
   it retries for a while (another recorder or the test may hold the file for a
   moment), and if it still fails it leaves log-failed.txt with the error. */
static void append_log(const char *line, size_t len)
{
    wchar_t p[MAX_PATH];
    DWORD written = 0, error = 0;
    path_beside(L"launches.log", p);
    for (int attempt = 0; attempt < 100; attempt++) {
        /* FILE_APPEND_DATA makes each WriteFile land at the end even when two
           recorders run at once. */
        HANDLE h = CreateFileW(p, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            BOOL ok = WriteFile(h, line, (DWORD)len, &written, NULL) && written == len;
            error = ok ? 0 : GetLastError();
            CloseHandle(h);
            if (ok) return;
        } else {
            error = GetLastError();
        }
        Sleep(50);
    }
    wchar_t fp[MAX_PATH];
    char note[64];
    path_beside(L"log-failed.txt", fp);
    HANDLE f = CreateFileW(fp, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    int n = snprintf(note, sizeof note, "pid %lu error %lu\n", GetCurrentProcessId(), error);
    WriteFile(f, note, (DWORD)n, &written, NULL);
    WriteFile(f, line, (DWORD)len, &written, NULL);
    CloseHandle(f);
}

static LRESULT CALLBACK linger_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TIMER || msg == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

static int linger(int seconds, int show)
{
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = linger_proc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hbrBackground = (HBRUSH)GetStockObject(GRAY_BRUSH);
    wc.lpszClassName = L"StageRecorder";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(L"StageRecorder", L"recorder", WS_OVERLAPPEDWINDOW, 100, 100, 320, 200, NULL, NULL,
                              wc.hInstance, NULL);
    ShowWindow(hwnd, show);
    SetTimer(hwnd, 1, (UINT)seconds * 1000u, NULL);
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    STARTUPINFOW si;
    static char line[200000];
    size_t len = 0;

    GetModuleFileNameW(NULL, g_dir, MAX_PATH);
    wchar_t *slash = wcsrchr(g_dir, L'\\');
    if (slash) *slash = 0;
    GetStartupInfoW(&si);

    const wchar_t *mode = file_exists(L"fail") ? L"fail" : file_exists(L"linger") ? L"linger" : L"normal";
    len += (size_t)snprintf(line + len, sizeof line - len, "{\"pid\":%lu,\"path\":", GetCurrentProcessId());
    json_string(line, sizeof line, &len, argc > 1 ? argv[1] : NULL);
    len += (size_t)snprintf(line + len, sizeof line - len, ",\"argc\":%d,\"cmdline\":", argc);
    json_string(line, sizeof line, &len, GetCommandLineW());
    len += (size_t)snprintf(line + len, sizeof line - len, ",\"flags\":%lu,\"show\":%u,\"mode\":", si.dwFlags,
                            (unsigned)si.wShowWindow);
    json_string(line, sizeof line, &len, mode);
    len += (size_t)snprintf(line + len, sizeof line - len, "}\n");
    append_log(line, len);

    if (wcscmp(mode, L"fail") == 0) return 1;
    if (wcscmp(mode, L"linger") == 0)
        return linger(read_number(L"linger", 30), (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOW);
    return 0;
}
