// The library's one module object and its one export.
#include "module.h"

namespace {

qor::brulo::zelk::colorcalibration::Module gModule;

}  // namespace

extern "C" QOR_DLL_EXPORT qor::iface::vorel::IModule* GetVorelModule(const std::string& name) {
  return qor::iface::vorel::Module::GetModule(name);
}
