// The color calibration module: the one module object of the library.
#ifndef QOR_BRULO_ZELK_COLORCALIBRATION_MODULE_H_
#define QOR_BRULO_ZELK_COLORCALIBRATION_MODULE_H_

#include <memory>

#include "active_object.h"
#include "module_framework.h"

namespace qor::brulo::zelk::colorcalibration {

namespace tesk = qor::iface::tesk;

// The module named "ZELK_COLORCALIBRATION". It creates its active object when
// constructed and does all of its work there: each lifecycle operation that
// it overrides posts one task and returns at once; the task traces the phase,
// does its work and confirms the phase from the active object's thread.
//
// The library holds one static instance (module_entry.cpp); the operations
// may be called on any thread.
class Module final : public qor::iface::vorel::Module {
 public:
  static constexpr const char kName[] = "ZELK_COLORCALIBRATION";

  Module();
  ~Module() override;

  void initModule() override;
  void infraRegisterModule() override;
  void connectModule() override;
  void prepareModule() override;
  void stopModule() override;
  void disconnectModule() override;
  void terminateModule() override;

 private:
  struct PhaseTask;

  void postPhase(const PhaseTask& phase);
  void runPhase(const PhaseTask& phase);

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
};

}  // namespace qor::brulo::zelk::colorcalibration

#endif  // QOR_BRULO_ZELK_COLORCALIBRATION_MODULE_H_
