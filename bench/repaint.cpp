// Times one full paint of the stage-select window from memory (building the
// paint plan and painting it, band by band as the window does, into an
// off-screen bitmap that stands in for the window), at 96 and 144 DPI.
// A bench build: it uses the product's layout, pictures and painter, but makes
// no window. Prints one JSON line.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Unit1.h"
#include "forms/core/paint_plan.h"
#include "forms/win32/gdi_painter.h"
#include "forms/win32/resources.h"

namespace {

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double MedianPaintSeconds(TForm1& form, forms::win32::GdiFonts& fonts, int dpi, int runs) {
  forms::win32::Win32Palette palette;
  forms::win32::GdiPainter painter(fonts);
  fonts.Release();
  form.LayOut(dpi, fonts);
  const forms::Rect area = form.ClientRect();
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, area.Width(), area.Height());
  HGDIOBJ old = SelectObject(dc, bitmap);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    painter.Paint(dc, forms::BuildPaintPlan(form, palette, area), area);
    GdiFlush();
    QueryPerformanceCounter(&end);
    times.push_back(Seconds(start, end));
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int wmain() {
  forms::win32::ModuleResources resources;
  TForm1 form;
  const forms::LoadResult loaded = forms::LoadForm(form, resources);
  if (!loaded.ok) {
    std::printf("{\"ok\": false, \"error\": \"%s\"}\n", loaded.error.c_str());
    return 1;
  }
  forms::win32::GdiFonts fonts;
  MedianPaintSeconds(form, fonts, 96, 2);  // the system's font caches warm
  const double at96 = MedianPaintSeconds(form, fonts, 96, 15);
  const double at144 = MedianPaintSeconds(form, fonts, 144, 15);
  std::printf("{\"ok\": true, \"paint_96_ms\": %.3f, \"paint_144_ms\": %.3f}\n", at96 * 1000, at144 * 1000);
  return 0;
}
