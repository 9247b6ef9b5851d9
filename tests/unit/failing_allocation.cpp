#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace fault_injection {
long failAt = 0;
long counted = 0;

void FailAllocation(long nth) {
  failAt = nth;
  counted = 0;
}

long AllocationsCounted() { return counted; }

}  // namespace fault_injection

// The library's array and nothrow forms call this one, so they fail with it.
void* operator new(std::size_t size) {
  bool refuse = ++fault_injection::counted == fault_injection::failAt;
  for (;;) {
    if (!refuse)
      if (void* p = std::malloc(size ? size : 1)) return p;
    refuse = false;  // a handler that returns has made room: the next attempt is real
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
