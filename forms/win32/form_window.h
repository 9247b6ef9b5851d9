// The window of one form. Every component is drawn into this one window (none
// has a window of its own) from a paint plan that is rebuilt only when the
// layout, the size or the system colours change. The window procedure is a
// short switch handing each message to a named method. A DPI takes effect in
// one place, ApplyDpi, at creation and on every DPI change.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "forms/core/click_tracker.h"
#include "forms/core/form.h"
#include "forms/win32/gdi_fonts.h"
#include "forms/win32/gdi_painter.h"

namespace forms::win32 {

class FormWindow {
 public:
  explicit FormWindow(TForm& form) : form_(form), painter_(fonts_) {}
  ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // Creates the form's (still hidden) window and lays the form out for the
  // window's DPI. The window is the program's main one: its end ends the
  // message loop.
  bool Create(bool ownTaskbarButton, std::string& error);
  void Show();
  HWND Handle() const { return hwnd_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void OnPaint();
  void OnLeftButtonDown(Point p);
  void OnLeftButtonUp(Point p);
  void OnDpiChanged(int dpi, const RECT* suggested);
  void OnDestroy();

  void ApplyDpi(int dpi, const RECT* frame);
  void FitClientToLayout();
  void Invalidate();

  TForm& form_;
  HWND hwnd_ = nullptr;
  ClickTracker clicks_;
  GdiFonts fonts_;
  GdiPainter painter_;
  Win32Palette palette_;
  int laidOutDpi_ = 0;
  std::vector<DrawOp> plan_;
  bool planValid_ = false;  // cleared by Invalidate, whatever changed
};

}  // namespace forms::win32
