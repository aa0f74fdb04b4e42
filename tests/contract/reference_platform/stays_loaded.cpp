// Linked into every reference library on Windows: the library pins itself
// when it is loaded, so that its process-wide state and its threads outlive
// the module whose unload takes its last user (-z nodelete elsewhere).
#include <windows.h>

namespace {

const bool gPinned = [] {
  HMODULE self = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&gPinned), &self) != 0;
}();

}  // namespace
