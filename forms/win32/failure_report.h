// The one failure box. Whatever ends the program early (a damaged resource, an
// allocation that fails, an uncaught exception, a crash) ends here: the reason
// goes to a debugger, then into a box under the program's own heading, and the
// process exits with code 1. The handlers are installed before any other static
// object is made, so a failure that early is told too.
#pragma once

namespace forms {

// What the box says. The program defines it as constant data, so that it is
// there before any code runs (a failure may come that early).
struct FailureTexts {
  const char16_t* caption;       // the box's title, which also heads the debugger's line
  const char16_t* atStart;       // the heading when the window could not be made
  const char16_t* whileRunning;  // the heading once it was shown
};
extern const FailureTexts kFailureTexts;

// Tells the reason in the box and to a debugger; the caller decides what ends.
void ShowFailure(const char* reason);

// From now on a failure is one "while running": the window has been shown.
void MarkRunning();

}  // namespace forms
