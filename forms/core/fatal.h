// The last word of a program that cannot go on. Whatever would otherwise end it
// without a word (an allocation that fails, an exception nothing catches, a
// call to std::terminate) arrives here through the C++ library's documented
// hooks, std::set_new_handler and std::set_terminate, and is told once by the
// platform's reporter; then the process ends with exit code 1.
#pragma once

#include <cstddef>

namespace forms {

// Shows or logs a short reason (ASCII). It runs when memory may be exhausted,
// so it must not allocate through operator new.
using FatalReporter = void (*)(const char* reason);

// Installs the new-handler and the terminate handler, which end the program
// through EndProgram.
void InstallFatalHandlers(FatalReporter reporter);

// Reports through the installed reporter (once, even if reporting fails in turn)
// and ends the process with exit code 1.
[[noreturn]] void EndProgram(const char* reason);

}  // namespace forms
