// The global allocation functions of the binaries that link this file:
// malloc and free, with a count per thread and one failure on request. A
// thread-local count costs no synchronisation, so the benchmarks' hand-offs
// are not slowed by it.
//
// Every form is replaced, the nothrow and aligned ones too, so that all
// memory comes from one allocator: a library that allocates with
// new (std::nothrow) char[] and frees with delete[] (simdjson) would
// otherwise mix two of them under the sanitizers.
#include "allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace zelk::testing {
namespace {

thread_local std::uint64_t tAllocations = 0;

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

void* allocate(std::size_t size) noexcept {
  ++tAllocations;
  return failsHere() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  ++tAllocations;
  if (failsHere()) {
    return nullptr;
  }
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t bytes = size == 0 ? 1 : size;
#if defined(_WIN32)
  return _aligned_malloc(bytes, align);
#else
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(align, (bytes + align - 1) / align * align);
#endif
}

// Memory from allocateAligned: Windows has an allocator of its own for it.
void freeAligned(void* memory) noexcept {
#if defined(_WIN32)
  _aligned_free(memory);
#else
  std::free(memory);
#endif
}

void* allocateOrThrow(void* memory) {
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace

std::uint64_t allocationsOnThisThread() {
  return tAllocations;
}

void failNextAllocationOn(std::thread::id thread) {
  gThread = thread;
  gFailed = false;
  gArmed.store(true, std::memory_order_release);
}

bool allocationFailed() {
  return gFailed;
}

}  // namespace zelk::testing

using zelk::testing::allocate;
using zelk::testing::allocateAligned;
using zelk::testing::allocateOrThrow;
using zelk::testing::freeAligned;

void* operator new(std::size_t size) {
  return allocateOrThrow(allocate(size));
}
void* operator new[](std::size_t size) {
  return allocateOrThrow(allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(allocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(allocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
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
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
  freeAligned(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  freeAligned(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  freeAligned(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  freeAligned(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  freeAligned(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  freeAligned(memory);
}
