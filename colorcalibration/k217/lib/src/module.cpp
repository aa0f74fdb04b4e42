#include "module.h"

#include "trace.h"

namespace qor::brulo::zelk::colorcalibration {

// What differs between the module's lifecycle tasks: the trace message, the
// task's function name in the trace line, and the confirmation it ends with.
struct Module::PhaseTask {
  const char* name;
  const char* function;
  void (Module::*confirm)();
};

Module::Module()
    : qor::iface::vorel::Module(kName),
      mActiveObject(tesk::IObjectFactory::GetObjectFactory()->createActiveObject(kName)) {}

Module::~Module() = default;

void Module::initModule() {
  static constexpr PhaseTask kPhase{
      "initModule", "qor::brulo::zelk::colorcalibration::Module::initModule::<lambda_1>::operator ()",
      &Module::confirmInitModule};
  postPhase(kPhase);
}

void Module::infraRegisterModule() {
  static constexpr PhaseTask kPhase{
      "infraRegisterModule",
      "qor::brulo::zelk::colorcalibration::Module::infraRegisterModule::<lambda_1>::operator ()",
      &Module::confirmInfraRegisterModule};
  postPhase(kPhase);
}

void Module::connectModule() {
  static constexpr PhaseTask kPhase{
      "connectModule",
      "qor::brulo::zelk::colorcalibration::Module::connectModule::<lambda_1>::operator ()",
      &Module::confirmConnectModule};
  postPhase(kPhase);
}

void Module::prepareModule() {
  static constexpr PhaseTask kPhase{
      "prepareModule",
      "qor::brulo::zelk::colorcalibration::Module::prepareModule::<lambda_1>::operator ()",
      &Module::confirmPrepareModule};
  postPhase(kPhase);
}

void Module::stopModule() {
  static constexpr PhaseTask kPhase{
      "stopModule", "qor::brulo::zelk::colorcalibration::Module::stopModule::<lambda_1>::operator ()",
      &Module::confirmStopModule};
  postPhase(kPhase);
}

void Module::disconnectModule() {
  static constexpr PhaseTask kPhase{
      "disconnectModule",
      "qor::brulo::zelk::colorcalibration::Module::disconnectModule::<lambda_1>::operator ()",
      &Module::confirmDisconnectModule};
  postPhase(kPhase);
}

void Module::terminateModule() {
  static constexpr PhaseTask kPhase{
      "terminateModule",
      "qor::brulo::zelk::colorcalibration::Module::terminateModule::<lambda_1>::operator ()",
      &Module::confirmTerminateModule};
  postPhase(kPhase);
}

// The task holds only the module's address: the module lives as long as the
// library, and its active object's queued tasks are destroyed before that.
void Module::postPhase(const PhaseTask& phase) {
  mActiveObject->post([this, &phase] { runPhase(phase); });
}

void Module::runPhase(const PhaseTask& phase) {
  QOR_TRACE(1, phase.function, "%s", phase.name);
  (this->*phase.confirm)();
}

}  // namespace qor::brulo::zelk::colorcalibration
