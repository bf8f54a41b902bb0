/*
 * Sends the global allocation operators through two helpers, one over malloc and one over
 * posix_memalign, that add to a shared tally while a flag is on. Memory from both may be given to
 * free, so the deletes need neither the size nor the alignment they are passed. The tally is not
 * reset and releases do not lower it, so a test reads it before and after the code it watches and
 * takes the difference.
 */
#include "tests/support/allocation_counter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

bool Counting = false;
long Counted = 0;

void* Allocate(std::size_t size) {
  // The request counts before it is tried, so one that fails is in the tally too.
  if (Counting) ++Counted;
  // malloc may answer null for zero bytes, which would read as failure here; new must return a
  // real pointer even then.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (Counting) ++Counted;
  void* memory = nullptr;
  // posix_memalign refuses an alignment below a pointer's size: where that is 8, a request for 4
  // is raised to 8.
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (posix_memalign(&memory, align, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace testing_support {

long Allocations() { return Counted; }
void CountAllocations(bool on) { Counting = on; }

}  // namespace testing_support

// Out of line, every one, so that the compiler never pairs an inlined malloc
// or free with the other's operator.
[[gnu::noinline]] void* operator new(std::size_t size) { return Allocate(size); }
[[gnu::noinline]] void* operator new[](std::size_t size) { return Allocate(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
