// The process entry: the system's search for DLLs narrowed first, then the
// program's main block with the application object, which is gone (forms,
// windows, then COM) before the exit code is returned.
#include <windows.h>

#include "forms/win32/application.h"
#include "forms/win32/startup_steps.h"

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
  }
  forms::Application = nullptr;
  return exitCode;
}
