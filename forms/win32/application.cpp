#include "forms/win32/application.h"

#include <windows.h>
#include <objbase.h>

#include "forms/win32/desktop.h"
#include "forms/win32/failure_report.h"
#include "forms/win32/form_window.h"
#include "forms/win32/resources.h"
#include "forms/win32/startup_steps.h"

// The build asks for _FORTIFY_SOURCE=2 (cmake/product.cmake); the C library's
// headers honour it only in optimised code.
static_assert(__MINGW_FORTIFY_LEVEL == 2, "the checked forms of the C library's functions are off");

namespace forms {

TApplication* Application = nullptr;

struct TApplication::State {
  bool comInitialized = false;
  bool terminated = false;
  int exitCode = 0;
  win32::Win32Desktop desktop;
  win32::ModuleResources resources;
  // The window is declared after its form so that it is destroyed first.
  std::unique_ptr<TForm> mainForm;
  std::unique_ptr<win32::FormWindow> mainWindow;

  // Only a damaged executable gets here; what was made so far and COM are still
  // taken down in order.
  void Fail(const std::string& reason) {
    ShowFailure(reason.c_str());
    terminated = true;
    exitCode = 1;
  }
};

TApplication::TApplication() : state_(std::make_unique<State>()) {}

TApplication::~TApplication() {
  state_->mainWindow.reset();
  state_->mainForm.reset();
  if (state_->comInitialized) CoUninitialize();
}

void TApplication::Initialize() {
  // Opening documents through the shell may use COM objects (shell extensions),
  // which want an initialised single-threaded apartment on the calling thread.
  if (!state_->comInitialized) state_->comInitialized = SUCCEEDED(CoInitialize(nullptr));
  STARTUP_STEP("COM initialised");
}

bool TApplication::AdoptMainForm(std::unique_ptr<TForm> form) {
  if (state_->terminated) return false;
  if (state_->mainForm) {
    state_->Fail("a second form was created; the application holds one");
    return false;
  }
  form->SetDesktop(state_->desktop);
  const LoadResult loaded = LoadForm(*form, state_->resources);
  if (!loaded.ok) {
    state_->Fail(loaded.error);
    return false;
  }
  STARTUP_STEP("layout loaded, pictures decoded");
  auto window = std::make_unique<win32::FormWindow>(*form);
  std::string error;
  if (!window->Create(MainFormOnTaskBar, error)) {
    state_->Fail(error);
    return false;
  }
  state_->mainForm = std::move(form);
  state_->mainWindow = std::move(window);
  STARTUP_STEP("window created");
  return true;
}

void TApplication::Run() {
  if (state_->terminated || !state_->mainWindow) return;
  state_->mainWindow->Show();
  STARTUP_STEP("shown and updated");
  MarkRunning();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

int TApplication::ExitCode() const { return state_->exitCode; }

}  // namespace forms
