#include "forms/win32/form_window.h"

#include <windowsx.h>

#include "forms/core/paint_plan.h"
#include "forms/win32/dpi.h"
#include "forms/win32/startup_steps.h"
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

bool FormWindow::Create(bool ownTaskbarButton, std::string& error) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const UString className = TextFromUtf8(form_.ClassName());
  if (!RegisterFormClass(className, instance, WindowProc)) return error = "cannot register the window class", false;

  // Made at the stored size; the DPI is the window's own only once it exists,
  // and ApplyDpi then fits the (still hidden) frame to the layout at that DPI.
  const DWORD exStyle = ownTaskbarButton ? WS_EX_APPWINDOW : 0;
  RECT outer{0, 0, form_.Width, form_.Height};
  AdjustWindowRectEx(&outer, kStyle, FALSE, exStyle);
  STARTUP_STEP("window class registered");
  hwnd_ = CreateWindowExW(exStyle, Wide(className), Wide(form_.Caption), kStyle, form_.Left, form_.Top,
                          outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance, this);
  STARTUP_STEP("CreateWindowExW returned");
  if (!hwnd_) return error = "cannot create the window", false;
  form_.Handle = hwnd_;
  ApplyDpi(DpiOfWindow(hwnd_), nullptr);
  return true;
}

// The one place a DPI takes effect: fonts and layout for it, the frame moved to
// `frame` when there is one, the client area fitted to the layout, all of it
// painted again. The layout is made again only when the DPI differs.
void FormWindow::ApplyDpi(int dpi, const RECT* frame) {
  if (dpi != laidOutDpi_) {
    fonts_.Release();
    form_.LayOut(dpi, fonts_);
    laidOutDpi_ = dpi;
    STARTUP_STEP("laid out for the DPI");
  }
  if (frame)
    SetWindowPos(hwnd_, nullptr, frame->left, frame->top, frame->right - frame->left, frame->bottom - frame->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  FitClientToLayout();
  STARTUP_STEP("client area fitted");
  Invalidate();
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
  STARTUP_STEP("ShowWindow returned");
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
  STARTUP_STEP("paint begins");
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  if (!planValid_) {
    RECT client;
    GetClientRect(hwnd_, &client);
    plan_ = BuildPaintPlan(form_, palette_, Rect{0, 0, client.right, client.bottom});
    planValid_ = true;
  }
  STARTUP_STEP("paint plan ready");
  painter_.Paint(dc, plan_, Rect{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
  STARTUP_STEP("drawn");
  EndPaint(hwnd_, &ps);
  STARTUP_STEP("paint ended");
  STARTUP_STEPS_WRITE();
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
  // Without a usable suggestion (Wine 8 delivers an empty one when another
  // process sends the message) the corner stays and only the size follows.
  const bool usable =
      suggested && IsPlausibleWindowRect(suggested->left, suggested->top, suggested->right, suggested->bottom);
  ApplyDpi(PlausibleDpi(reportedDpi, DpiOfWindow(hwnd_)), usable ? suggested : nullptr);
}

void FormWindow::OnDestroy() {
  form_.Handle = nullptr;
  PostQuitMessage(0);
}

}  // namespace forms::win32
