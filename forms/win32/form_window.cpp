#include "forms/win32/form_window.h"

#include <windowsx.h>

#include "forms/core/paint_plan.h"
#include "forms/win32/dpi.h"
#include "forms/win32/win32_text.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace forms::win32 {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

bool RegisterFormClass(const UString& name, HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(instance, Wide(name), &wc)) return true;
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS turns the second press of a double-click into WM_LBUTTONDBLCLK,
  // which marks nothing, so a double-click clicks once.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  wc.hIcon = LoadIconW(instance, L"MAINICON");
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  wc.lpszClassName = Wide(name);
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

FormWindow::~FormWindow() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

bool FormWindow::Create(bool isMain, bool ownTaskbarButton, std::string& error) {
  isMain_ = isMain;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const UString className = TextFromUtf8(form_.ClassName());
  if (!RegisterFormClass(className, instance, WindowProc)) return error = "cannot register the window class", false;

  const int dpi = DpiAtPoint({form_.Left, form_.Top});
  form_.ScaleTo(dpi, canvas_);
  const DWORD exStyle = ownTaskbarButton ? WS_EX_APPWINDOW : 0;
  const SIZE outer = WindowSizeForClient(form_.ClientRect().Width(), form_.ClientRect().Height(), kStyle, exStyle, dpi);
  hwnd_ = CreateWindowExW(exStyle, Wide(className), Wide(form_.Caption), kStyle, form_.Left, form_.Top, outer.cx,
                          outer.cy, nullptr, nullptr, instance, this);
  if (!hwnd_) return error = "cannot create the window", false;
  form_.Handle = hwnd_;

  // The monitor can report another DPI than the window ends up with (system-DPI
  // aware processes on Windows 7 and 8): lay out again for the window's own.
  const int windowDpi = DpiOfWindow(hwnd_);
  if (windowDpi != dpi) {
    canvas_.ReleaseFonts();
    form_.ScaleTo(windowDpi, canvas_);
  }
  FitClientToLayout();
  return true;
}

// The frame computed for a DPI is not always the frame the window gets (Wine
// keeps its non-client area at the system DPI), so correct the outer size until
// the client area is exactly the layout's.
void FormWindow::FitClientToLayout() {
  if (IsZoomed(hwnd_) || IsIconic(hwnd_)) return;
  RECT outer, client;
  GetWindowRect(hwnd_, &outer);
  GetClientRect(hwnd_, &client);
  const int dw = form_.ClientRect().Width() - client.right;
  const int dh = form_.ClientRect().Height() - client.bottom;
  if (dw == 0 && dh == 0) return;
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left + dw, outer.bottom - outer.top + dh,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::Show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
}

LRESULT CALLBACK FormWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The object comes with the window's own creation, once: a WM_NCCREATE sent
  // later (any program can send one, with any pointer) attaches nothing.
  if (message == WM_NCCREATE && !self) {
    auto* created = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    if (created && !created->hwnd_) {
      created->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
      self = created;
    }
  }
  if (self && message == WM_NCDESTROY) {
    // The last message this window gets: nothing may reach the object after it.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self = nullptr;
  }
  return self ? self->HandleMessage(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT FormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const Point mouse{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting covers everything; erasing first would flicker
    case WM_SIZE:
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
      Invalidate();
      break;
    case WM_LBUTTONDOWN:
      OnLeftButtonDown(mouse);
      return 0;
    case WM_LBUTTONDBLCLK:
      clicks_.DoubleClickPress();
      return 0;
    case WM_LBUTTONUP:
      OnLeftButtonUp(mouse);
      return 0;
    case WM_CAPTURECHANGED:
      clicks_.CaptureLost();
      return 0;
    case WM_DPICHANGED:
      // Windows sends the same DPI in both halves; anything else is not from Windows.
      OnDpiChanged(LOWORD(wParam) == HIWORD(wParam) ? HIWORD(wParam) : 0, reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void FormWindow::Invalidate() {
  planValid_ = false;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void FormWindow::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT client;
  GetClientRect(hwnd_, &client);
  if (!planValid_ || planSize_.cx != client.right || planSize_.cy != client.bottom) {
    plan_ = BuildPaintPlan(form_, palette_, Rect{0, 0, client.right, client.bottom});
    planSize_ = {client.right, client.bottom};
    planValid_ = true;
  }
  canvas_.Paint(dc, plan_, Rect{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
  EndPaint(hwnd_, &ps);
}

void FormWindow::OnLeftButtonDown(Point p) {
  if (clicks_.Press(form_.ControlAt(p))) SetCapture(hwnd_);
}

void FormWindow::OnLeftButtonUp(Point p) {
  TControl* target = clicks_.Release(p);
  if (GetCapture() == hwnd_) ReleaseCapture();
  // The handler may run a modal loop (a message box); capture is already gone.
  if (target) target->Click();
}

void FormWindow::OnDpiChanged(int reportedDpi, const RECT* suggested) {
  const int dpi = PlausibleDpi(reportedDpi, DpiOfWindow(hwnd_));
  canvas_.ReleaseFonts();
  form_.ScaleTo(dpi, canvas_);
  RECT target;
  if (suggested && IsPlausibleWindowRect(suggested->left, suggested->top, suggested->right, suggested->bottom)) {
    target = *suggested;
  } else {
    // No usable suggestion (Wine 8 delivers an empty one when another process
    // sends the message): keep the corner and size the frame for the new layout.
    GetWindowRect(hwnd_, &target);
    const SIZE size = WindowSizeForClient(form_.ClientRect().Width(), form_.ClientRect().Height(),
                                          static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)),
                                          static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)), dpi);
    target.right = target.left + size.cx;
    target.bottom = target.top + size.cy;
  }
  SetWindowPos(hwnd_, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  FitClientToLayout();
  Invalidate();
}

void FormWindow::OnDestroy() {
  form_.Handle = nullptr;
  if (isMain_) PostQuitMessage(0);
}

}  // namespace forms::win32
