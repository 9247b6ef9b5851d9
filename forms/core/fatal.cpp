#include "forms/core/fatal.h"

#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>

namespace forms {
namespace {

FatalReporter installedReporter = nullptr;

// a then b into buffer, cut to fit (no formatting library: this runs when the
// heap may be exhausted, and the size of the program matters).
const char* Join(char* buffer, size_t size, const char* a, const char* b) {
  size_t n = 0;
  for (const char* part : {a, b})
    for (; *part && n + 1 < size; ++part) buffer[n++] = *part;
  buffer[n] = '\0';
  return buffer;
}

// operator new calls this, before throwing, each time the heap refuses; it is
// uninstalled first, so that an allocation made while reporting fails with
// std::bad_alloc instead of arriving here again.
void OnOutOfMemory() {
  std::set_new_handler(nullptr);
  EndProgram("out of memory");
}

// Why std::terminate runs: the exception in flight, if any, written into buffer.
const char* DescribeCurrentException(char* buffer, size_t size) {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate called";
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return Join(buffer, size, "uncaught exception: ", e.what());
  } catch (...) {
    return "uncaught exception of unknown type";
  }
}

void OnTerminate() {
  static char reason[160];
  EndProgram(DescribeCurrentException(reason, sizeof reason));
}

}  // namespace

void InstallFatalHandlers(FatalReporter reporter) {
  installedReporter = reporter;
  std::set_new_handler(OnOutOfMemory);
  std::set_terminate(OnTerminate);
}

void EndProgram(const char* reason) {
  static bool reporting = false;
  if (installedReporter && !reporting) {
    reporting = true;
    installedReporter(reason);
  }
  std::_Exit(1);
}

}  // namespace forms
