// Test build only (StageMenu_faults.exe): the faults the end-to-end
// test asks for through the environment, set up before any of the program's own
// static objects is made (the product reads no environment):
//   STAGEMENU_FAIL_ALLOCATION=N  the Nth allocation the program makes fails;
//   STAGEMENU_CRASH=1            an access violation, as a bug would cause.
#include <cstdlib>

#include "failing_allocation.h"

namespace {

struct FaultsFromEnvironment {
  FaultsFromEnvironment() {
    if (const char* nth = std::getenv("STAGEMENU_FAIL_ALLOCATION")) fault_injection::FailAllocation(std::atol(nth));
    if (std::getenv("STAGEMENU_CRASH")) *static_cast<volatile int*>(nullptr) = 1;
  }
} faultsFromEnvironment __attribute__((init_priority(102)));

}  // namespace
