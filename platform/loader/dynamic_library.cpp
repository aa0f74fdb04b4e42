/*
 * Wraps one loader handle per object, with a Windows and a POSIX implementation chosen at compile
 * time. Open passes a non-null handle to the private constructor, symbol and version query through
 * it, and close gives it back and nulls it. Addresses obtained from symbol point into the loaded
 * library, so they must not outlive the object or an earlier close.
 */
#include "dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstddef>
#include <cstring>
#else
#include <dlfcn.h>
#include <link.h>

#include <filesystem>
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

std::string DynamicLibrary::version() const {
  // A version resource is a VS_VERSIONINFO block: three 16-bit words, the
  // key L"VS_VERSION_INFO" with its terminator, padding to 32 bits, then the
  // VS_FIXEDFILEINFO.
  constexpr std::size_t kFixedInfoOffset = 40;
  constexpr WORD kVersionInfoId = 1;
  constexpr WORD kVersionResourceType = 16;
  const auto module = static_cast<HMODULE>(mHandle);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kVersionInfoId),
                                 MAKEINTRESOURCEW(kVersionResourceType));
  HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
  const void* block = loaded != nullptr ? LockResource(loaded) : nullptr;
  VS_FIXEDFILEINFO info{};
  // A null block ends the test first, so SizeofResource only sees a resource that was found.
  if (block == nullptr ||
      SizeofResource(module, resource) < kFixedInfoOffset + sizeof(VS_FIXEDFILEINFO)) {
    return {};
  }
  // The three words take 6 bytes and the 16 wide characters 32, which makes 38, padded to 40.
  std::memcpy(&info, static_cast<const char*>(block) + kFixedInfoOffset, sizeof(info));
  if (info.dwSignature != VS_FFI_SIGNATURE) {
    return {};
  }
  // Each half packs two 16-bit parts: 0x00010002 and 0x00030004 give "1.2.3", and the fourth part
  // is dropped.
  return std::to_string(HIWORD(info.dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info.dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info.dwFileVersionLS));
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
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = dlerror();
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

void* DynamicLibrary::symbol(const std::string& name) const {
  // Searches the library's own dependencies too, so a hit may come from one of them.
  return dlsym(mHandle, name.c_str());
}

std::string DynamicLibrary::version() const {
  link_map* map = nullptr;
  if (dlinfo(mHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return {};
  }
  std::error_code error;
  // Follows the links to the real file; on failure the path is empty and error is set, which is
  // tested below.
  const std::string file = std::filesystem::canonical(map->l_name, error).filename().string();
  const std::string marker = ".so.";
  const auto at = file.rfind(marker);
  if (error || at == std::string::npos) {
    return {};
  }
  // For "libfoo.so.1.0.0" the marker is at 6, so the text from 10 on is "1.0.0"; a plain
  // "libfoo.so" has no marker.
  return file.substr(at + marker.size());
}

void DynamicLibrary::close() {
  if (mHandle != nullptr) {
    dlclose(mHandle);
    // Keeps the destructor from closing the handle a second time after an explicit close.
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
