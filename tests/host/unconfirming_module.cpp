// A module library whose module registers no server and never confirms
// connectModule: what a host sees when a module does not do its part.
#include <string>

#include "interfaces/module_framework.h"

namespace {

class UnconfirmingModule final : public qor::iface::vorel::Module {
 public:
  UnconfirmingModule() : qor::iface::vorel::Module("ZELK_COLORCALIBRATION") {}

  void connectModule() override {}
};

UnconfirmingModule gModule;

}  // namespace

extern "C" QOR_DLL_EXPORT qor::iface::vorel::IModule* GetVorelModule(const std::string& name) {
  return qor::iface::vorel::Module::GetModule(name);
}
