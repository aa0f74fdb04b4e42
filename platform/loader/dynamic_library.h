/// \file
/// The operating system's loader behind one small interface: dlopen on Linux,
/// LoadLibrary on Windows. Used by hosts and tests that load the module.
#ifndef QOR_PLATFORM_LOADER_DYNAMIC_LIBRARY_H_
#define QOR_PLATFORM_LOADER_DYNAMIC_LIBRARY_H_

#include <memory>
#include <string>

/// The operating system's loader, for hosts.
namespace qor::platform::loader {

/// A loaded library; unloaded when the object is destroyed. Not copyable.
/// Owned by whoever opened it (a host or a test) and used on its thread; it
/// holds only the loader's handle.
///
/// \code
///   std::string error;
///   auto library = DynamicLibrary::Open("libzelk_colorcalibration.so", error);
///   auto* entry = library ? library->symbol("GetVorelModule") : nullptr;
/// \endcode
class DynamicLibrary {
 public:
  /// Loads the library at `path`; nullptr with a reason in `error` when the
  /// loader refuses it.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path, std::string& error);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  /// The address of the exported symbol `name`; nullptr when there is none.
  void* symbol(const std::string& name) const;

  /// The version that the loaded library's file carries, for example
  /// "1.0.0": on Windows the file version of its version resource, on Linux
  /// the version in its real file name (libzelk_colorcalibration.so.1.0.0, to
  /// which the SONAME and the unversioned name link). Empty when it carries
  /// none.
  std::string version() const;

  /// Unloads the library now; symbol() must not be used afterwards.
  void close();

 private:
  explicit DynamicLibrary(void* handle) : mHandle(handle) {}

  void* mHandle;
};

/// The file name of the shared library `name` on this system, for example
/// "libzelk_colorcalibration.so" or "zelk_colorcalibration.dll".
std::string sharedLibraryFileName(const std::string& name);

}  // namespace qor::platform::loader

#endif  // QOR_PLATFORM_LOADER_DYNAMIC_LIBRARY_H_
