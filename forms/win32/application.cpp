#include "forms/win32/application.h"

#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <vector>

#include "forms/win32/desktop.h"
#include "forms/win32/form_window.h"
#include "forms/win32/resources.h"
#include "forms/win32/win32_text.h"

namespace forms {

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

  void Fail(const std::string& reason) {
    // Only a damaged executable gets here; the detail is for whoever rebuilds it.
    const UString text = u"画面を作成できませんでした。\n\n" + win32::TextFromUtf8(reason);
    // Also for a debugger: when windows cannot be made at all, neither can the box.
    OutputDebugStringW(win32::Wide(text));
    MessageBoxW(nullptr, win32::Wide(text), L"StageMenu", MB_ICONERROR);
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
}

bool TApplication::AddForm(std::unique_ptr<TForm> form) {
  if (state_->terminated) return false;
  form->SetDesktop(state_->desktop);
  const LoadResult loaded = LoadForm(*form, state_->resources);
  if (!loaded.ok) {
    state_->Fail(loaded.error);
    return false;
  }
  auto window = std::make_unique<win32::FormWindow>(*form);
  std::string error;
  const bool isMain = state_->forms.empty();
  if (!window->Create(isMain, isMain && MainFormOnTaskBar, error)) {
    state_->Fail(error);
    return false;
  }
  state_->forms.push_back(std::move(form));
  state_->windows.push_back(std::move(window));
  return true;
}

void TApplication::Run() {
  if (state_->terminated || state_->windows.empty()) return;
  state_->windows.front()->Show();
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

// The own code throws nothing, so an escaping exception can only be a broken
// build. libstdc++'s default handler for it prints the demangled type name, and
// brings in a 46 KB demangler for that; a GUI program has nowhere to print it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
