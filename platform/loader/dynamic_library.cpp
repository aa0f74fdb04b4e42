#include "dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qor::platform::loader {

#if defined(_WIN32)

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string& error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    // Worded like dlerror's messages: the path first, then the reason.
    error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(reinterpret_cast<void*>(handle)));
}

void* DynamicLibrary::symbol(const std::string& name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(mHandle), name.c_str()));
}

void DynamicLibrary::close() {
  if (mHandle != nullptr) {
    FreeLibrary(static_cast<HMODULE>(mHandle));
    mHandle = nullptr;
  }
}

std::string sharedLibraryFileName(const std::string& name) {
  return name + ".dll";
}

#else

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = dlerror();
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

void* DynamicLibrary::symbol(const std::string& name) const {
  return dlsym(mHandle, name.c_str());
}

void DynamicLibrary::close() {
  if (mHandle != nullptr) {
    dlclose(mHandle);
    mHandle = nullptr;
  }
}

std::string sharedLibraryFileName(const std::string& name) {
  return "lib" + name + ".so";
}

#endif

DynamicLibrary::~DynamicLibrary() {
  close();
}

}  // namespace qor::platform::loader
