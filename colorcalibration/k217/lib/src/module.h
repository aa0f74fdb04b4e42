// The color calibration module: the one module object of the library.
#ifndef QOR_BRULO_ZELK_COLORCALIBRATION_MODULE_H_
#define QOR_BRULO_ZELK_COLORCALIBRATION_MODULE_H_

#include <memory>

#include "active_object.h"
#include "module_framework.h"

namespace qor::brulo::zelk::colorcalibration {

namespace tesk = qor::iface::tesk;

struct IState;
class Server;
class ColorCalibrationAccessorClient;

// The module named "ZELK_COLORCALIBRATION". It creates its active object when
// constructed and does all of its work there: each lifecycle operation that
// it overrides posts one task and returns at once; the task traces the phase,
// does its work and confirms the phase from the active object's thread.
//
// initModule builds the module's objects: the client registry, the color
// calibration server and the accessor client, which the module owns. The
// later phases register and withdraw the server, connect and disconnect the
// accessor client, and drop the subscribed clients. A phase whose objects do
// not exist (initModule has not run, or terminateModule released the server)
// is reported; it is confirmed only where what it promises holds all the
// same, which is the case for stopping, disconnecting and terminating.
//
// A repeated initModule replaces all three objects, each released as its
// successor is stored; subscriptions made through the previous ones end
// with them.
//
// The library holds one static instance (module_entry.cpp); the operations
// may be called on any thread. The objects it builds are confined to the
// active object (mInner), not locked. The module and its objects use only
// what every implementation of the platform's interfaces offers: tasks are
// posted as copies, each phase is confirmed by its own confirmation.
//
// Its destruction (the library unloaded) releases its objects and then its
// active object. Where the active object can be ended for good
// (tesk::IShutdown, found at run time; this platform offers it), the
// destructor ends it first: the running task finishes, queued tasks are
// dropped, and a last task, run as the active object's while its thread is
// kept out, withdraws what other libraries hold of the module (the server's
// registration, the accessor session with its event clients, the
// subscribed clients) before the destructor returns. It waits for the
// running task only, never for a thread to start or end, which on Windows
// would need the loader's lock that the unload holds. Without that
// extension a host unloads the module only when it is quiet (torn down,
// every task run). Clients outside the library that still hold the ILS
// measurement server must release it before the library is unloaded.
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
  struct InnerData {
    static constexpr const char kTypeName[] =
        "qor::brulo::zelk::colorcalibration::Module::InnerData";
    std::shared_ptr<IState> mState;
    std::shared_ptr<Server> mServer;
    std::shared_ptr<ColorCalibrationAccessorClient> mAccessorClient;
    // Set while a server of this module is registered with the registration
    // library (a repeated initModule may have replaced it meanwhile).
    bool mServerRegistered = false;
  };
  struct PhaseTask;

  void postPhase(const PhaseTask& phase);
  void runPhase(const PhaseTask& phase);

  // A phase's work, between its trace line and its confirmation. Each
  // returns whether the phase may be confirmed.
  bool createObjects(const PhaseTask& phase);
  bool registerServer(const PhaseTask& phase);
  bool connectAccessorClient(const PhaseTask& phase);
  bool dropClients(const PhaseTask& phase);
  bool disconnectAccessorClient(const PhaseTask& phase);
  bool withdrawServer(const PhaseTask& phase);

  static void reportMissing(const PhaseTask& phase, const char* object);

  // The unload's last task: withdraws the registration, closes the session
  // and releases the module's objects.
  void withdrawFromOtherLibraries();

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  tesk::Inner<InnerData> mInner;
};

}  // namespace qor::brulo::zelk::colorcalibration

#endif  // QOR_BRULO_ZELK_COLORCALIBRATION_MODULE_H_
