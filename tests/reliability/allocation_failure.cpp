#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace zelk::testing {
namespace {

// Written before gArmed is set and read only while it is.
std::thread::id gThread;
std::atomic<bool> gArmed{false};
std::atomic<bool> gFailed{false};

// Whether this allocation is the one to fail; exactly one allocation can
// claim the failure.
bool failsHere() {
  if (!gArmed.load(std::memory_order_acquire) || std::this_thread::get_id() != gThread) {
    return false;
  }
  if (!gArmed.exchange(false)) {
    return false;
  }
  gFailed = true;
  return true;
}

void* allocate(std::size_t size) {
  if (failsHere()) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

}  // namespace

void failNextAllocationOn(std::thread::id thread) {
  gThread = thread;
  gFailed = false;
  gArmed.store(true, std::memory_order_release);
}

bool allocationFailed() {
  return gFailed;
}

}  // namespace zelk::testing

void* operator new(std::size_t size) {
  return zelk::testing::allocate(size);
}

void* operator new[](std::size_t size) {
  return zelk::testing::allocate(size);
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete[](void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

// The nothrow forms too, so that all memory comes from one allocator: a
// library that allocates with new (std::nothrow) char[] and frees with
// delete[] (simdjson) would otherwise mix two of them under the sanitizers.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return zelk::testing::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
