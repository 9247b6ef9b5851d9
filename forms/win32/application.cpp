#include "forms/win32/application.h"

#include <windows.h>
#include <objbase.h>

#include <iterator>
#include <vector>

#include "forms/core/fatal.h"
#include "forms/win32/desktop.h"
#include "forms/win32/form_window.h"
#include "forms/win32/resources.h"
#include "forms/win32/startup_steps.h"
#include "forms/win32/win32_text.h"

// The build asks for _FORTIFY_SOURCE=2 (cmake/product.cmake); the C library's
// headers honour it only in optimised code.
static_assert(__MINGW_FORTIFY_LEVEL == 2, "the checked forms of the C library's functions are off");

namespace forms {
namespace {

bool messageLoopStarted = false;

// The one failure box: what failed, then the reason, for whoever rebuilds the
// program. The reason also goes to a debugger, first: Wine 8 logs only the A
// form of OutputDebugString, and when no window can be made neither can the
// box. It runs when memory may be exhausted, so it uses fixed buffers and the
// system's own formatting, nothing of the C++ heap.
void ShowFailure(const char* reason) {
  const wchar_t* caption = win32::WideData(kFailureTexts.caption);
  static char line[1024];
  const int captionBytes = WideCharToMultiByte(CP_UTF8, 0, caption, -1, line, 64, nullptr, nullptr);
  wsprintfA(line + (captionBytes > 0 ? captionBytes - 1 : 0), ": %.900s\n", reason);
  OutputDebugStringA(line);
  static wchar_t text[1024];
  const char16_t* heading = messageLoopStarted ? kFailureTexts.whileRunning : kFailureTexts.atStart;
  wsprintfW(text, L"%.400s\n\n", win32::WideData(heading));
  const int used = lstrlenW(text);
  if (!MultiByteToWideChar(CP_UTF8, 0, reason, -1, text + used, static_cast<int>(std::size(text)) - used))
    text[used] = L'\0';  // too long, or not UTF-8: the heading alone
  MessageBoxW(nullptr, text, caption, MB_ICONERROR);
}

// A crash (access violation, stack overflow) that nothing handled; the mingw
// runtime's own filter, which this replaces, would leave it to the system's
// crash dialog or, under Wine, to winedbg.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  static char reason[64];
  wsprintfA(reason, "exception %08lX at %p", info->ExceptionRecord->ExceptionCode,
            info->ExceptionRecord->ExceptionAddress);
  EndProgram(reason);
}

// Made before every other static object (priorities up to 100 are the
// compiler's own), so that a failure while the program's constants are made
// is told too.
struct FatalHandlersFirst {
  FatalHandlersFirst() {
    InstallFatalHandlers(ShowFailure);
    SetUnhandledExceptionFilter(OnUnhandledException);
  }
} fatalHandlersFirst __attribute__((init_priority(101)));

}  // namespace

TApplication* Application = nullptr;

struct TApplication::State {
  bool comInitialized = false;
  bool terminated = false;
  int exitCode = 0;
  win32::Win32Desktop desktop;
  win32::ModuleResources resources;
  // Windows are declared after the forms so that they are destroyed first.
  std::vector<std::unique_ptr<TForm>> forms;
  std::vector<std::unique_ptr<win32::FormWindow>> windows;

  // Only a damaged executable gets here; the windows made so far and COM are
  // still taken down in order.
  void Fail(const std::string& reason) {
    ShowFailure(reason.c_str());
    terminated = true;
    exitCode = 1;
  }
};

TApplication::TApplication() : state_(std::make_unique<State>()) {}

TApplication::~TApplication() {
  state_->windows.clear();
  state_->forms.clear();
  if (state_->comInitialized) CoUninitialize();
}

void TApplication::Initialize() {
  // Opening documents through the shell may use COM objects (shell extensions),
  // which want an initialised single-threaded apartment on the calling thread.
  if (!state_->comInitialized) state_->comInitialized = SUCCEEDED(CoInitialize(nullptr));
  STARTUP_STEP("COM initialised");
}

bool TApplication::AddForm(std::unique_ptr<TForm> form) {
  if (state_->terminated) return false;
  form->SetDesktop(state_->desktop);
  const LoadResult loaded = LoadForm(*form, state_->resources);
  if (!loaded.ok) {
    state_->Fail(loaded.error);
    return false;
  }
  STARTUP_STEP("layout loaded, pictures decoded");
  auto window = std::make_unique<win32::FormWindow>(*form);
  std::string error;
  const bool isMain = state_->forms.empty();
  if (!window->Create(isMain, isMain && MainFormOnTaskBar, error)) {
    state_->Fail(error);
    return false;
  }
  state_->forms.push_back(std::move(form));
  state_->windows.push_back(std::move(window));
  STARTUP_STEP("window created");
  return true;
}

void TApplication::Run() {
  if (state_->terminated || state_->windows.empty()) return;
  state_->windows.front()->Show();
  STARTUP_STEP("shown and updated");
  messageLoopStarted = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

int TApplication::ExitCode() const { return state_->exitCode; }

}  // namespace forms

namespace {

// Keeps DLLs dropped beside the executable or in the working directory from
// ever being loaded: only the system directory is searched. The call exists
// from Windows 8 on (and on Windows 7 with KB2533623), so it is looked up.
void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");  // and, where that is missing, at least not the working directory
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  STARTUP_STEP("entry point");
  RestrictDllSearchToSystem();
  int exitCode = 0;
  {
    forms::TApplication application;
    forms::Application = &application;
    ProgramMain();
    exitCode = application.ExitCode();
  }  // forms and windows go first, then COM
  forms::Application = nullptr;
  return exitCode;
}
