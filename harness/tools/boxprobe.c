/* Finds the visible message boxes (dialog class "#32770") of the desktop and prints one
 * JSON line: a list with, per box, its caption, message text, icon, buttons, owner and
 * every child control (so the control IDs Wine uses can be seen, not guessed).
 *
 *   boxprobe [--wait MS] [--press-ok]
 *     --wait MS   poll until at least one box is visible, for at most MS milliseconds
 *     --press-ok  then click each box's OK button (BM_CLICK, as a mouse click would)
 *   boxprobe --window TITLE [--wait MS] [--close]
 *     prints the visible top-level windows titled TITLE (window and client rects in
 *     screen coordinates, enabled, foreground, pid); --close then posts WM_CLOSE to each
 *   boxprobe --window TITLE --repaint LEFT TOP RIGHT BOTTOM
 *     invalidates that part of each one's client area and has it painted at once
 *   boxprobe --window TITLE --post MESSAGE
 *     posts each one the registered window message of that name
 *   boxprobe --codepage
 *     prints the ANSI and OEM code pages of this process (the prefix's, for its LANG)
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include "jsonw.h"

#define MAX_BOXES 16

static HWND g_boxes[MAX_BOXES];
static int g_count;

static BOOL CALLBACK collect_box(HWND hwnd, LPARAM lp)
{
    wchar_t cls[64];
    (void)lp;
    if (IsWindowVisible(hwnd) && GetClassNameW(hwnd, cls, 64) && wcscmp(cls, L"#32770") == 0 && g_count < MAX_BOXES)
        g_boxes[g_count++] = hwnd;
    return TRUE;
}

static void find_boxes(void)
{
    g_count = 0;
    EnumWindows(collect_box, 0);
}

static void window_text(HWND hwnd, wchar_t *buf, int cap)
{
    /* WM_GETTEXT rather than GetWindowText: the latter does not read controls of
       other processes. */
    buf[0] = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, (WPARAM)cap, (LPARAM)buf, SMTO_ABORTIFHUNG, 2000, NULL);
    buf[cap - 1] = 0;
}

static const struct {
    const char *name;
    LPCWSTR id;
} g_system_icons[] = {
    {"hand", IDI_HAND}, {"question", IDI_QUESTION}, {"exclamation", IDI_EXCLAMATION}, {"asterisk", IDI_ASTERISK},
};
#define SYSTEM_ICON_COUNT ((int)(sizeof g_system_icons / sizeof g_system_icons[0]))

static DWORD *grab(HDC from, int x, int y, int w, int h, HDC mem, HBITMAP *bmp)
{
    BITMAPINFO bi = {0};
    void *bits = NULL;
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    *bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    SelectObject(mem, *bmp);
    if (from) BitBlt(mem, 0, 0, w, h, from, x, y, SRCCOPY);
    GdiFlush();
    return bits;
}

/* Which system icon the icon static shows. Icon handles are per process in Wine: the
   box's STM_GETICON handle neither equals this process's LoadIcon(NULL, IDI_HAND) nor can
   be read with GetIconInfo here. So the pixels on screen are compared with each system
   icon drawn here on the same background; scores are mean differences per channel. */
static const char *icon_on_screen(const RECT *r, double scores[SYSTEM_ICON_COUNT])
{
    int w = r->right - r->left, h = r->bottom - r->top;
    HDC screen = GetDC(NULL), mem = CreateCompatibleDC(screen);
    HBITMAP shown_bmp, ref_bmp;
    DWORD *shown = grab(screen, r->left, r->top, w, h, mem, &shown_bmp);
    const char *best = "other";
    double best_score = 1e9;
    for (int i = 0; i < SYSTEM_ICON_COUNT; i++) {
        DWORD *ref = grab(NULL, 0, 0, w, h, mem, &ref_bmp);
        for (int p = 0; p < w * h; p++) ref[p] = shown[0]; /* the box's background */
        DrawIconEx(mem, 0, 0, LoadIconW(NULL, g_system_icons[i].id), 0, 0, 0, NULL, DI_NORMAL | DI_DEFAULTSIZE);
        GdiFlush();
        double sum = 0;
        for (int p = 0; p < w * h; p++)
            for (int c = 0; c < 24; c += 8) sum += abs((int)((shown[p] >> c) & 255) - (int)((ref[p] >> c) & 255));
        scores[i] = sum / (w * h * 3.0);
        if (scores[i] < best_score) {
            best_score = scores[i];
            best = g_system_icons[i].name;
        }
        SelectObject(mem, shown_bmp);
        DeleteObject(ref_bmp);
    }
    DeleteDC(mem);
    DeleteObject(shown_bmp);
    ReleaseDC(NULL, screen);
    return best_score < 2.0 ? best : "other";
}

static double elapsed_ms(const LARGE_INTEGER *since)
{
    LARGE_INTEGER freq, now;
    QueryPerformanceFrequency(&freq); /* GetTickCount can be stale inside Wine */
    QueryPerformanceCounter(&now);
    return (now.QuadPart - since->QuadPart) * 1000.0 / freq.QuadPart;
}

/* A box just made visible may not have reached the screen yet: its paint is pending, or
   Wine has not yet copied the painted window to the X server. So the box is painted now,
   and the screen read until it shows one of the icons, for at most ICON_PAINT_MS; a box
   that shows none of them by then is "other", whatever is drawn there. */
#define ICON_PAINT_MS 3000
static const char *icon_name(HWND control, double scores[SYSTEM_ICON_COUNT], double *waited_ms)
{
    RECT r;
    LARGE_INTEGER start;
    *waited_ms = 0;
    if (!SendMessageW(control, STM_GETICON, 0, 0)) return "none";
    GetWindowRect(control, &r);
    if (r.right <= r.left || r.bottom <= r.top) return "none";
    QueryPerformanceCounter(&start);
    RedrawWindow(GetAncestor(control, GA_ROOT), NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (;;) {
        const char *name = icon_on_screen(&r, scores);
        *waited_ms = elapsed_ms(&start);
        if (strcmp(name, "other") != 0 || *waited_ms >= ICON_PAINT_MS) return name;
        Sleep(50);
    }
}

struct box_info {
    FILE *out;
    int first_control;
    const char *icon;
    double icon_scores[SYSTEM_ICON_COUNT];
    double icon_waited_ms;
    int icon_id;
    wchar_t text[4096];
    int text_id;
    HWND ok;
};

static BOOL CALLBACK describe_control(HWND child, LPARAM lp)
{
    struct box_info *info = (struct box_info *)lp;
    wchar_t cls[64], text[4096];
    RECT r;
    GetClassNameW(child, cls, 64);
    window_text(child, text, 4096);
    GetWindowRect(child, &r);
    LONG style = GetWindowLongW(child, GWL_STYLE);
    int id = GetDlgCtrlID(child);
    if (_wcsicmp(cls, L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
            info->icon = icon_name(child, info->icon_scores, &info->icon_waited_ms);
            info->icon_id = id;
        } else if (text[0] && !info->text[0]) {
            lstrcpynW(info->text, text, 4096);
            info->text_id = id;
        }
    }
    if (_wcsicmp(cls, L"Button") == 0 && id == IDOK) info->ok = child;

    fprintf(info->out, "%s{\"id\":%d,\"class\":", info->first_control ? "" : ",", id);
    json_put_string(info->out, cls);
    fprintf(info->out, ",\"style\":%ld,\"visible\":%s,\"text\":", style, IsWindowVisible(child) ? "true" : "false");
    json_put_string(info->out, text);
    fprintf(info->out, ",\"rect\":[%ld,%ld,%ld,%ld]}", r.left, r.top, r.right, r.bottom);
    info->first_control = 0;
    return TRUE;
}

static BOOL CALLBACK list_button(HWND child, LPARAM lp)
{
    int *first = (int *)lp;
    wchar_t cls[64], text[256];
    GetClassNameW(child, cls, 64);
    if (_wcsicmp(cls, L"Button") != 0 || !IsWindowVisible(child)) return TRUE;
    window_text(child, text, 256);
    RECT r;
    GetWindowRect(child, &r);
    fprintf(stdout, "%s{\"id\":%d,\"text\":", *first ? "" : ",", GetDlgCtrlID(child));
    json_put_string(stdout, text);
    fprintf(stdout, ",\"rect\":[%ld,%ld,%ld,%ld]}", r.left, r.top, r.right, r.bottom);
    *first = 0;
    return TRUE;
}

static HWND describe_box(HWND box, int first)
{
    static struct box_info info;
    wchar_t caption[1024], owner_title[1024] = L"";
    DWORD pid = 0;
    RECT r;
    memset(&info, 0, sizeof info);
    info.out = stdout;
    info.first_control = 1;
    info.icon = "none";
    info.icon_id = -1;
    info.text_id = -1;
    window_text(box, caption, 1024);
    GetWindowThreadProcessId(box, &pid);
    GetWindowRect(box, &r);
    HWND owner = GetWindow(box, GW_OWNER);
    if (owner) window_text(owner, owner_title, 1024);

    fprintf(stdout, "%s{\"hwnd\":%lu,\"pid\":%lu,\"caption\":", first ? "" : ",", (unsigned long)(UINT_PTR)box, pid);
    json_put_string(stdout, caption);
    fprintf(stdout, ",\"rect\":[%ld,%ld,%ld,%ld],\"controls\":[", r.left, r.top, r.right, r.bottom);
    EnumChildWindows(box, describe_control, (LPARAM)&info);
    fprintf(stdout, "],\"text\":");
    json_put_string(stdout, info.text);
    fprintf(stdout, ",\"text_id\":%d,\"icon\":\"%s\",\"icon_scores\":{", info.text_id, info.icon);
    for (int i = 0; i < SYSTEM_ICON_COUNT; i++)
        fprintf(stdout, "%s\"%s\":%.2f", i ? "," : "", g_system_icons[i].name, info.icon_scores[i]);
    fprintf(stdout, "},\"icon_waited_ms\":%.0f,\"icon_id\":%d,\"buttons\":[", info.icon_waited_ms, info.icon_id);
    int first_button = 1;
    EnumChildWindows(box, list_button, (LPARAM)&first_button);
    fprintf(stdout, "],\"owner\":");
    if (owner) {
        DWORD owner_pid = 0;
        GetWindowThreadProcessId(owner, &owner_pid);
        fprintf(stdout, "{\"hwnd\":%lu,\"pid\":%lu,\"title\":", (unsigned long)(UINT_PTR)owner, owner_pid);
        json_put_string(stdout, owner_title);
        fprintf(stdout, ",\"enabled\":%s}", IsWindowEnabled(owner) ? "true" : "false");
    } else {
        fprintf(stdout, "null");
    }
    fprintf(stdout, "}");
    return info.ok;
}

static const wchar_t *g_title;

static BOOL CALLBACK collect_titled(HWND hwnd, LPARAM lp)
{
    wchar_t text[1024];
    (void)lp;
    if (IsWindowVisible(hwnd) && GetWindowTextW(hwnd, text, 1024) && wcscmp(text, g_title) == 0 &&
        g_count < MAX_BOXES)
        g_boxes[g_count++] = hwnd;
    return TRUE;
}

static void describe_window(HWND hwnd, int first)
{
    RECT w, c;
    POINT origin = {0, 0};
    DWORD pid = 0;
    GetWindowRect(hwnd, &w);
    GetClientRect(hwnd, &c);
    ClientToScreen(hwnd, &origin);
    GetWindowThreadProcessId(hwnd, &pid);
    fprintf(stdout, "%s{\"hwnd\":%lu,\"pid\":%lu,\"title\":", first ? "" : ",", (unsigned long)(UINT_PTR)hwnd, pid);
    json_put_string(stdout, g_title);
    fprintf(stdout, ",\"rect\":[%ld,%ld,%ld,%ld],\"client\":[%ld,%ld,%ld,%ld],\"enabled\":%s,\"foreground\":%s}",
            w.left, w.top, w.right, w.bottom, origin.x, origin.y, origin.x + c.right, origin.y + c.bottom,
            IsWindowEnabled(hwnd) ? "true" : "false", GetForegroundWindow() == hwnd ? "true" : "false");
}

int wmain(int argc, wchar_t **argv)
{
    int wait_ms = 0, press_ok = 0, close = 0, repaint = 0;
    const wchar_t *post = NULL;
    RECT repaint_rect = {0, 0, 0, 0};
    for (int i = 1; i < argc; i++) {
        if (wcscmp(argv[i], L"--wait") == 0 && i + 1 < argc)
            wait_ms = _wtoi(argv[++i]);
        else if (wcscmp(argv[i], L"--press-ok") == 0)
            press_ok = 1;
        else if (wcscmp(argv[i], L"--window") == 0 && i + 1 < argc)
            g_title = argv[++i];
        else if (wcscmp(argv[i], L"--close") == 0)
            close = 1;
        else if (wcscmp(argv[i], L"--post") == 0 && i + 1 < argc)
            post = argv[++i];
        else if (wcscmp(argv[i], L"--repaint") == 0 && i + 4 < argc) {
            repaint = 1;
            repaint_rect.left = _wtoi(argv[++i]);
            repaint_rect.top = _wtoi(argv[++i]);
            repaint_rect.right = _wtoi(argv[++i]);
            repaint_rect.bottom = _wtoi(argv[++i]);
        }
        else if (wcscmp(argv[i], L"--codepage") == 0) {
            printf("{\"acp\":%u,\"oemcp\":%u}\n", GetACP(), GetOEMCP());
            return 0;
        }
        else {
            fprintf(stderr, "usage: boxprobe [--wait MS] [--press-ok] | --window TITLE [--wait MS] [--close | --repaint L T R B | --post MESSAGE] | "
                            "--codepage\n");
            return 2;
        }
    }
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (;;) {
        if (g_title) {
            g_count = 0;
            EnumWindows(collect_titled, 0);
        } else {
            find_boxes();
        }
        if (g_count || elapsed_ms(&start) >= wait_ms) break;
        Sleep(20);
    }
    if (g_title) {
        fprintf(stdout, "[");
        for (int i = 0; i < g_count; i++) describe_window(g_boxes[i], i == 0);
        fprintf(stdout, "]\n");
        fflush(stdout);
        for (int i = 0; close && i < g_count; i++) PostMessageW(g_boxes[i], WM_CLOSE, 0, 0);
        for (int i = 0; post && i < g_count; i++) PostMessageW(g_boxes[i], RegisterWindowMessageW(post), 0, 0);
        /* RDW_UPDATENOW sends the WM_PAINT and waits for it: no erase, only the program's own paint. */
        for (int i = 0; repaint && i < g_count; i++)
            RedrawWindow(g_boxes[i], &repaint_rect, NULL, RDW_INVALIDATE | RDW_UPDATENOW);
        return 0;
    }
    HWND ok[MAX_BOXES];
    fprintf(stdout, "[");
    for (int i = 0; i < g_count; i++) ok[i] = describe_box(g_boxes[i], i == 0);
    fprintf(stdout, "]\n");
    fflush(stdout);
    if (press_ok)
        for (int i = 0; i < g_count; i++)
            if (ok[i]) PostMessageW(ok[i], BM_CLICK, 0, 0);
    return 0;
}
