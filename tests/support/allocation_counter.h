#pragma once
// The allocation counter of the tests that show what the game allocates while
// it runs. A test program that links allocation_counter.cpp has every form of
// the global operator new and delete replaced by one that counts, while
// counting is on, and then allocates as the standard one does.

namespace testing_support {

// Allocations counted since the program began.
long Allocations();

// Called by a test around what it counts: off when the program begins.
void CountAllocations(bool on);

}  // namespace testing_support
