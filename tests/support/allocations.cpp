// The global allocation functions of the benchmark binary: malloc and free,
// with a count per thread. A thread-local count costs no synchronisation,
// so the hand-off benchmarks are not slowed by it.
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace zelk::bench {
namespace {

thread_local std::uint64_t tAllocations = 0;

void* allocate(std::size_t size) noexcept {
  ++tAllocations;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  ++tAllocations;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(align, (size + align - 1) / align * align);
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

}  // namespace zelk::bench

using zelk::bench::allocate;
using zelk::bench::allocateAligned;
using zelk::bench::allocateOrThrow;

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
void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
