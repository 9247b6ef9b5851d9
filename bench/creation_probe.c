/* Times a program's start-up from the moment its process is created, inside Wine:
 *
 *   creation_probe.exe --settle MS --save REF.bin EXE        start EXE, wait MS, keep its client area
 *   creation_probe.exe --reference REF.bin [--timeout MS] EXE
 *   creation_probe.exe --reference REF.bin --points X,Y[;X,Y...] --every MS EXE
 *   creation_probe.exe --run MS EXE                          start EXE, wait MS, end it
 *
 * The second form creates EXE's process and polls the screen through GDI until the
 * client area first shows anything but the grey root ("visible") and until it equals
 * the kept picture ("painted"), then prints one JSON line with milliseconds from just
 * before CreateProcessW, the peak working set, and the creation's QueryPerformanceCounter
 * value (so that a program's own timestamps can be set against it). The row form reads one
 * row per poll, and the whole area whenever the row matches; the points form reads only
 * the given client pixels, one poll every MS milliseconds on a fixed schedule, and the
 * whole area once when they all match, so that a program finished within one poll is read
 * as finely as one that takes many; it prints each poll's own cost and the interval that
 * ended at the finishing poll (the reading's resolution). All forms end EXE.
 * The root must be grey (0x808080) where the window opens: a black window is then not
 * taken for one that is not there yet. */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define GREY 0x808080u

typedef struct {
  int x, y, w, h;
} Region;

typedef struct {
  HDC screen, memory;
  HBITMAP bitmap;
  unsigned *pixels;
  int w, h;
} Grabber;

static LARGE_INTEGER frequency;

static double ms_since(LARGE_INTEGER start) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

static int grabber_open(Grabber *g, int w, int h) {
  BITMAPINFO info = {0};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  g->w = w, g->h = h;
  g->screen = GetDC(NULL);
  g->memory = CreateCompatibleDC(g->screen);
  g->bitmap = CreateDIBSection(g->memory, &info, DIB_RGB_COLORS, (void **)&g->pixels, NULL, 0);
  if (!g->bitmap) return 0;
  SelectObject(g->memory, g->bitmap);
  return 1;
}

/* Copies w x h screen pixels from (x, y); the colour bytes only, the fourth cleared. */
static const unsigned *grab(Grabber *g, int x, int y) {
  BitBlt(g->memory, 0, 0, g->w, g->h, g->screen, x, y, SRCCOPY);
  GdiFlush();
  for (int i = 0; i < g->w * g->h; i++) g->pixels[i] &= 0xFFFFFFu;
  return g->pixels;
}

static int all_grey(const unsigned *p, int n) {
  for (int i = 0; i < n; i++)
    if (p[i] != GREY) return 0;
  return 1;
}

typedef struct {
  DWORD pid;
  HWND found;
} WindowSearch;

static BOOL CALLBACK match_window(HWND hwnd, LPARAM param) {
  WindowSearch *s = (WindowSearch *)param;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != s->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER)) return TRUE;
  s->found = hwnd;
  return FALSE;
}

static HWND visible_window_of(DWORD pid) {
  WindowSearch s = {pid, NULL};
  EnumWindows(match_window, (LPARAM)&s);
  return s.found;
}

static int start(const wchar_t *exe, PROCESS_INFORMATION *pi, LARGE_INTEGER *created) {
  static wchar_t command[MAX_PATH + 4];
  STARTUPINFOW si = {0};
  si.cb = sizeof si;
  _snwprintf(command, MAX_PATH + 3, L"\"%ls\"", exe);
  QueryPerformanceCounter(created);
  return CreateProcessW(exe, command, NULL, NULL, FALSE, 0, NULL, L"C:\\", &si, pi);
}

static void end(PROCESS_INFORMATION *pi) {
  TerminateProcess(pi->hProcess, 0);
  WaitForSingleObject(pi->hProcess, 5000);
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
}

static int fail(const char *what) {
  printf("{\"ok\": false, \"error\": \"%s\", \"code\": %lu}\n", what, GetLastError());
  return 1;
}

static int settle(const wchar_t *exe, int wait_ms, const wchar_t *save) {
  PROCESS_INFORMATION pi;
  LARGE_INTEGER created;
  if (!start(exe, &pi, &created)) return fail("CreateProcessW");
  Sleep(wait_ms);
  HWND hwnd = visible_window_of(pi.dwProcessId);
  RECT client;
  POINT corner = {0, 0};
  if (!hwnd || !GetClientRect(hwnd, &client) || !ClientToScreen(hwnd, &corner)) {
    end(&pi);
    return fail("no visible window");
  }
  Region r = {corner.x, corner.y, client.right, client.bottom};
  Grabber g;
  if (!grabber_open(&g, r.w, r.h)) {
    end(&pi);
    return fail("CreateDIBSection");
  }
  const unsigned *pixels = grab(&g, r.x, r.y);
  end(&pi);
  FILE *out = _wfopen(save, L"wb");
  if (!out || fwrite(&r, sizeof r, 1, out) != 1 || fwrite(pixels, 4, (size_t)r.w * r.h, out) != (size_t)r.w * r.h)
    return fail("cannot write the reference");
  fclose(out);
  printf("{\"ok\": true, \"region\": [%d, %d, %d, %d], \"all_grey\": %s, \"created_qpc\": %lld, "
         "\"qpc_frequency\": %lld}\n", r.x, r.y, r.w, r.h, all_grey(pixels, r.w * r.h) ? "true" : "false",
         (long long)created.QuadPart, (long long)frequency.QuadPart);
  return 0;
}

/* Creates EXE's process, waits, ends it: for the program's own step log, taken with
 * nothing polling the screen or the server meanwhile. */
static int run_unwatched(const wchar_t *exe, int wait_ms) {
  PROCESS_INFORMATION pi;
  LARGE_INTEGER created;
  if (!start(exe, &pi, &created)) return fail("CreateProcessW");
  Sleep(wait_ms);
  end(&pi);
  printf("{\"ok\": true, \"created_qpc\": %lld, \"qpc_frequency\": %lld}\n", (long long)created.QuadPart,
         (long long)frequency.QuadPart);
  return 0;
}

static unsigned *read_reference(const wchar_t *path, Region *r) {
  FILE *in = _wfopen(path, L"rb");
  if (!in || fread(r, sizeof *r, 1, in) != 1 || r->w <= 0 || r->h <= 0 || r->w > 8192 || r->h > 8192) return NULL;
  unsigned *pixels = malloc((size_t)r->w * r->h * 4);
  if (pixels && fread(pixels, 4, (size_t)r->w * r->h, in) != (size_t)r->w * r->h) pixels = NULL;
  fclose(in);
  return pixels;
}

static double median(double *v, int n);

static int timed(const wchar_t *exe, const wchar_t *reference_path, int timeout_ms) {
  Region r;
  const unsigned *reference = read_reference(reference_path, &r);
  if (!reference) return fail("cannot read the reference");
  if (all_grey(reference, r.w * r.h)) return fail("the reference shows nothing but the grey root");
  Grabber row, whole;
  if (!grabber_open(&row, r.w, 1) || !grabber_open(&whole, r.w, r.h)) return fail("CreateDIBSection");
  const int y = r.h * 3 / 4;  /* a row through pictures and text: cheap to read, so read often */
  const unsigned *reference_row = reference + (size_t)y * r.w;
  /* The last program's window must be gone: a grey start, or nothing can be timed. */
  LARGE_INTEGER waited;
  QueryPerformanceCounter(&waited);
  while (!all_grey(grab(&whole, r.x, r.y), r.w * r.h))
    if (ms_since(waited) > 5000) return fail("the screen is not grey where the window opens");

  PROCESS_INFORMATION pi;
  LARGE_INTEGER created;
  if (!start(exe, &pi, &created)) return fail("CreateProcessW");
  const double create_call_ms = ms_since(created);
  double window_ms = -1, visible_ms = -1, painted_ms = -1;
  int polls = 0;
  unsigned first_colour = GREY;
  static double starts[20000], intervals[20000];
  while (painted_ms < 0 && ms_since(created) < timeout_ms && polls < 20000) {
    starts[polls++] = ms_since(created);
    if (window_ms < 0 && visible_window_of(pi.dwProcessId)) window_ms = ms_since(created);
    /* What a grab shows was on the screen when it began: the whole region, read only
     * once the row matches, is compared with what the screen held at that moment. */
    const double seen_ms = ms_since(created);
    const unsigned *seen = grab(&row, r.x, r.y + y);
    if (visible_ms < 0 && !all_grey(seen, r.w)) {
      visible_ms = seen_ms;
      first_colour = seen[r.w / 2];
    }
    if (memcmp(seen, reference_row, (size_t)r.w * 4) == 0 &&
        memcmp(grab(&whole, r.x, r.y), reference, (size_t)r.w * r.h * 4) == 0) {
      painted_ms = seen_ms;
      break;
    }
    if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0) break;
  }
  /* A poll's resolution: the time from the poll before the one that saw the finished picture. */
  const double resolution_ms = polls > 1 ? starts[polls - 1] - starts[polls - 2] : -1;
  for (int i = 1; i < polls; i++) intervals[i - 1] = starts[i] - starts[i - 1];
  const double interval_ms = median(intervals, polls - 1);
  PROCESS_MEMORY_COUNTERS memory = {0};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(pi.hProcess, &code);
  end(&pi);
  printf("{\"ok\": %s, \"created_qpc\": %lld, \"qpc_frequency\": %lld, \"create_call_ms\": %.2f, "
         "\"window_ms\": %.2f, \"visible_ms\": %.2f, \"painted_ms\": %.2f, \"resolution_ms\": %.2f, "
         "\"interval_ms\": %.2f, \"polls\": %d, "
         "\"first_colour\": \"%06x\", \"peak_working_set\": %llu, \"exit_code\": %ld}\n",
         painted_ms >= 0 ? "true" : "false", (long long)created.QuadPart, (long long)frequency.QuadPart,
         create_call_ms, window_ms, visible_ms, painted_ms, resolution_ms, interval_ms, polls, first_colour, (unsigned long long)memory.PeakWorkingSetSize,
         (long)code);
  return painted_ms >= 0 ? 0 : 1;
}

#define MAX_POINTS 16

static int parse_points(const wchar_t *text, POINT *points) {
  int n = 0;
  while (n < MAX_POINTS && *text) {
    wchar_t *rest;
    points[n].x = wcstol(text, &rest, 10);
    if (*rest != L',') return 0;
    points[n].y = wcstol(rest + 1, &rest, 10);
    n++;
    if (*rest == L';') rest++;
    else if (*rest) return 0;
    text = rest;
  }
  return n;
}

static double median(double *v, int n) {  /* sorts v */
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && v[j - 1] > v[j]; j--) {
      double t = v[j];
      v[j] = v[j - 1], v[j - 1] = t;
    }
  return n ? (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) : -1;
}

#define MAX_POLLS 20000

/* The points form: a few pixels per poll, every `every_ms` from the creation, and the
 * whole area read once, when they all show the finished picture. */
static int timed_points(const wchar_t *exe, const wchar_t *reference_path, const wchar_t *point_list, int every_ms,
                        int timeout_ms) {
  Region r;
  POINT points[MAX_POINTS];
  const int n = parse_points(point_list, points);
  const unsigned *reference = read_reference(reference_path, &r);
  if (!reference) return fail("cannot read the reference");
  if (n == 0 || every_ms < 1) return fail("no points or no interval");
  if (all_grey(reference, r.w * r.h)) return fail("the reference shows nothing but the grey root");
  unsigned expected[MAX_POINTS];
  for (int i = 0; i < n; i++) {
    if (points[i].x < 0 || points[i].y < 0 || points[i].x >= r.w || points[i].y >= r.h) return fail("point outside");
    expected[i] = reference[(size_t)points[i].y * r.w + points[i].x];
    if (expected[i] == GREY) return fail("a point is grey in the finished picture");
  }
  Grabber pixel, whole;
  if (!grabber_open(&pixel, 1, 1) || !grabber_open(&whole, r.w, r.h)) return fail("CreateDIBSection");
  LARGE_INTEGER waited;
  QueryPerformanceCounter(&waited);
  while (!all_grey(grab(&whole, r.x, r.y), r.w * r.h))
    if (ms_since(waited) > 5000) return fail("the screen is not grey where the window opens");

  static double starts[MAX_POLLS], costs[MAX_POLLS];
  PROCESS_INFORMATION pi;
  LARGE_INTEGER created;
  if (!start(exe, &pi, &created)) return fail("CreateProcessW");
  double painted_ms = -1, confirm_ms = -1, visible_ms = -1;
  int polls = 0, confirms = 0;
  double due = 0;
  while (ms_since(created) < timeout_ms && polls < MAX_POLLS) {
    /* The next slot on the schedule; slots missed while a whole-area read ran (or the probe
     * was not running) are skipped, not made up for by polls back to back. */
    double now = ms_since(created);
    due += every_ms;
    if (due < now) due = ((int)(now / every_ms) + 1) * (double)every_ms;
    /* Waits, rounded up to whole milliseconds, rather than spinning: the probe must not take
     * the programs' cores. A poll may come up to a millisecond after its slot; its start is kept. */
    if (now < due && WaitForSingleObject(pi.hProcess, (DWORD)(due - now) + 1) == WAIT_OBJECT_0) break;
    now = ms_since(created);
    starts[polls] = now;
    int matched = 0, shown = 0;
    for (int i = 0; i < n; i++) {
      const unsigned seen = *grab(&pixel, r.x + points[i].x, r.y + points[i].y);
      matched += seen == expected[i];
      shown += seen != GREY;
    }
    costs[polls] = ms_since(created) - now;
    polls++;
    if (visible_ms < 0 && shown) visible_ms = now;
    if (matched == n) {
      const double before = ms_since(created);
      confirms++;
      if (memcmp(grab(&whole, r.x, r.y), reference, (size_t)r.w * r.h * 4) == 0) {
        painted_ms = now;
        confirm_ms = ms_since(created) - before;
        break;
      }
    }
  }
  const double resolution_ms = polls > 1 ? starts[polls - 1] - starts[polls - 2] : -1;
  static double intervals[MAX_POLLS];
  for (int i = 1; i < polls; i++) intervals[i - 1] = starts[i] - starts[i - 1];
  const double interval_ms = median(intervals, polls - 1), cost_ms = median(costs, polls);
  PROCESS_MEMORY_COUNTERS memory = {0};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory);
  end(&pi);
  printf("{\"ok\": %s, \"created_qpc\": %lld, \"qpc_frequency\": %lld, \"visible_ms\": %.2f, \"painted_ms\": %.2f, "
         "\"resolution_ms\": %.2f, \"interval_ms\": %.2f, \"poll_cost_ms\": %.3f, \"confirm_ms\": %.2f, "
         "\"confirms\": %d, \"polls\": %d, \"points\": %d, \"peak_working_set\": %llu}\n",
         painted_ms >= 0 ? "true" : "false", (long long)created.QuadPart, (long long)frequency.QuadPart, visible_ms,
         painted_ms, resolution_ms, interval_ms, cost_ms, confirm_ms, confirms, polls, n,
         (unsigned long long)memory.PeakWorkingSetSize);
  return painted_ms >= 0 ? 0 : 1;
}

int wmain(int argc, wchar_t **argv) {
  QueryPerformanceFrequency(&frequency);
  if (argc == 6 && wcscmp(argv[1], L"--settle") == 0 && wcscmp(argv[3], L"--save") == 0)
    return settle(argv[5], _wtoi(argv[2]), argv[4]);
  if (argc == 4 && wcscmp(argv[1], L"--run") == 0) return run_unwatched(argv[3], _wtoi(argv[2]));
  if (argc == 4 && wcscmp(argv[1], L"--reference") == 0) return timed(argv[3], argv[2], 10000);
  if (argc == 8 && wcscmp(argv[1], L"--reference") == 0 && wcscmp(argv[3], L"--points") == 0 &&
      wcscmp(argv[5], L"--every") == 0)
    return timed_points(argv[7], argv[2], argv[4], _wtoi(argv[6]), 10000);
  if (argc == 6 && wcscmp(argv[1], L"--reference") == 0 && wcscmp(argv[3], L"--timeout") == 0)
    return timed(argv[5], argv[2], _wtoi(argv[4]));
  printf("{\"ok\": false, \"error\": \"usage: --settle MS --save REF EXE | --reference REF [--timeout MS] EXE | --reference REF --points X,Y;... --every MS EXE | --run MS EXE\"}\n");
  return 2;
}
