// Built into every platform library on Windows: the library keeps itself
// loaded until the process ends.
//
// A platform library's threads (an active object's, the engine's delivery
// thread) are not joined on Windows, since the loader may hold its lock when
// they are released, but end on their own. FreeLibrary of the module may at
// that moment unload the platform libraries that only the module used, and a
// thread still ending in one would run into unmapped code. Pinned, their code
// stays; their process-wide registries exist once per process anyway.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

const char kInThisLibrary = 0;

bool pinThisLibrary() {
  HMODULE self = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&kInThisLibrary), &self) != 0;
}

[[maybe_unused]] const bool kPinned = pinThisLibrary();

}  // namespace
