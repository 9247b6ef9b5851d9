#include "forms/win32/failure_report.h"

#include <windows.h>

#include <iterator>

#include "forms/core/fatal.h"
#include "forms/win32/win32_text.h"

namespace forms {
namespace {

bool running = false;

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

// What failed, then the reason, for whoever rebuilds the program. The reason
// goes to a debugger first: Wine 8 logs only the A form of OutputDebugString,
// and when no window can be made neither can the box. It runs when memory may
// be exhausted, so it uses fixed buffers and the system's own formatting,
// nothing of the C++ heap.
void ShowFailure(const char* reason) {
  const wchar_t* caption = win32::WideData(kFailureTexts.caption);
  static char line[1024];
  const int captionBytes = WideCharToMultiByte(CP_UTF8, 0, caption, -1, line, 64, nullptr, nullptr);
  wsprintfA(line + (captionBytes > 0 ? captionBytes - 1 : 0), ": %.900s\n", reason);
  OutputDebugStringA(line);
  static wchar_t text[1024];
  const char16_t* heading = running ? kFailureTexts.whileRunning : kFailureTexts.atStart;
  wsprintfW(text, L"%.400s\n\n", win32::WideData(heading));
  const int used = lstrlenW(text);
  if (!MultiByteToWideChar(CP_UTF8, 0, reason, -1, text + used, static_cast<int>(std::size(text)) - used))
    text[used] = L'\0';  // too long, or not UTF-8: the heading alone
  MessageBoxW(nullptr, text, caption, MB_ICONERROR);
}

void MarkRunning() { running = true; }

}  // namespace forms
