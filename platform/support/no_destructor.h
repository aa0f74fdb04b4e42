// A process-wide object that is never destroyed.
#ifndef QOR_PLATFORM_SUPPORT_NO_DESTRUCTOR_H_
#define QOR_PLATFORM_SUPPORT_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

namespace qor::platform {

// Holds a T constructed in place and never runs its destructor. For a
// library's registries, which must stay usable while other static objects
// (a module's, a host's) are destroyed, in whatever order that happens, and
// whose destruction at exit could join threads that the loader keeps out.
// Meant for function-local statics, whose first use constructs it safely on
// any thread; it is neither copied nor moved. It adds no lock: T guards its
// own state.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (mStorage) T(std::forward<Args>(args)...);
  }

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(mStorage)); }

 private:
  alignas(T) unsigned char mStorage[sizeof(T)];
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_SUPPORT_NO_DESTRUCTOR_H_
