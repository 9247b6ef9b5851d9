// Fault injection for tests: the global allocation functions (the C++
// standard's replaceable ones) are replaced in the test program so that the
// Nth allocation from a chosen moment fails, as operator new fails when the heap
// refuses: the new-handler is called first, then std::bad_alloc is thrown.
#pragma once

namespace fault_injection {

// Counting starts again now; the nth allocation from here on fails (0: none).
void FailAllocation(long nth);
// Allocations made since the last FailAllocation.
long AllocationsCounted();

}  // namespace fault_injection
