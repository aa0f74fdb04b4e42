/// \file
/// The module framework (vorel): modules that a host loads and drives through
/// a fixed sequence of lifecycle phases.
#ifndef QOR_INTERFACES_MODULE_FRAMEWORK_H_
#define QOR_INTERFACES_MODULE_FRAMEWORK_H_

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "export.h"

#if defined(QOR_BUILDING_VOREL)
#define QOR_VOREL_API QOR_DLL_EXPORT
#else
#define QOR_VOREL_API QOR_DLL_IMPORT
#endif

/// The module framework's interface.
namespace qor::iface::vorel {

/// The lifecycle phases, in the order in which a host calls them.
enum class Phase {
  kInit,
  kInfraRegister,
  kRegister,
  kConnect,
  kRecoverInternal,
  kRecoverSynchronize,
  kRecoverCleanup,
  kStartupExternal,
  kPrepare,
  kStart,
  kStop,
  kInfraStop,
  kDisconnect,
  kTerminate,
};

/// Every phase, in the order in which a host calls them.
inline constexpr std::array<Phase, 14> kAllPhases = {
    Phase::kInit,         Phase::kInfraRegister,      Phase::kRegister,
    Phase::kConnect,      Phase::kRecoverInternal,    Phase::kRecoverSynchronize,
    Phase::kRecoverCleanup, Phase::kStartupExternal,  Phase::kPrepare,
    Phase::kStart,        Phase::kStop,               Phase::kInfraStop,
    Phase::kDisconnect,   Phase::kTerminate,
};

/// The name of the operation that starts `phase`, for example "initModule".
QOR_VOREL_API std::string_view phaseName(Phase phase);

/// Called once for each confirmed phase, on the thread that confirmed it.
using ConfirmationListener = std::function<void(Phase)>;

/// The host's handle to a module. The lifecycle operations may return before
/// the phase's work is done; the module confirms each phase when it is done,
/// possibly from another thread, and the host learns of it through its
/// confirmation listener.
class QOR_VOREL_API IModule {
 public:
  virtual ~IModule();

  ///@{
  /// Starts one phase; the module confirms it when its work is done.
  virtual void initModule() = 0;
  virtual void infraRegisterModule() = 0;
  virtual void registerModule() = 0;
  virtual void connectModule() = 0;
  virtual void recoverInternalModule() = 0;
  virtual void recoverSynchronizeModule() = 0;
  virtual void recoverCleanupModule() = 0;
  virtual void startupExternalModule() = 0;
  virtual void prepareModule() = 0;
  virtual void startModule() = 0;
  virtual void stopModule() = 0;
  virtual void infraStopModule() = 0;
  virtual void disconnectModule() = 0;
  virtual void terminateModule() = 0;
  ///@}

  /// The module's name.
  virtual const std::string& moduleName() const = 0;

  /// Replaces the listener that hears of every later confirmation; an empty
  /// listener stops that. Safe on any thread, also while phases confirm.
  virtual void setConfirmationListener(ConfirmationListener listener) = 0;
};

/// Calls the lifecycle operation of `phase` on `module`.
QOR_VOREL_API void startPhase(IModule& module, Phase phase);

/// The base class of a module. Constructing it makes the module known by its
/// name (GetModule); destroying it withdraws the name. The lifecycle
/// operations that a module does not override confirm their phase at once, on
/// the calling thread.
class QOR_VOREL_API Module : public IModule {
 public:
  /// Makes the module known as `name`.
  explicit Module(const std::string& name);
  ~Module() override;

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  ///@{
  /// The framework's own operation: confirms its phase at once, on the
  /// calling thread.
  void initModule() override;
  void infraRegisterModule() override;
  void registerModule() override;
  void connectModule() override;
  void recoverInternalModule() override;
  void recoverSynchronizeModule() override;
  void recoverCleanupModule() override;
  void startupExternalModule() override;
  void prepareModule() override;
  void startModule() override;
  void stopModule() override;
  void infraStopModule() override;
  void disconnectModule() override;
  void terminateModule() override;
  ///@}

  const std::string& moduleName() const override;
  void setConfirmationListener(ConfirmationListener listener) override;

  /// The live module named `name`, the one constructed last if there are
  /// several; nullptr when there is none.
  static IModule* GetModule(const std::string& name);

 protected:
  ///@{
  /// Tell the host that a phase is done. Safe on any thread.
  void confirmInitModule();
  void confirmInfraRegisterModule();
  void confirmRegisterModule();
  void confirmConnectModule();
  void confirmRecoverInternalModule();
  void confirmRecoverSynchronizeModule();
  void confirmRecoverCleanupModule();
  void confirmStartupExternalModule();
  void confirmPrepareModule();
  void confirmStartModule();
  void confirmStopModule();
  void confirmInfraStopModule();
  void confirmDisconnectModule();
  void confirmTerminateModule();
  ///@}

 private:
  void confirm(Phase phase);

  struct Listener;
  const std::string mName;
  const std::unique_ptr<Listener> mListener;
};

/// A module library's one export, with C linkage: given the module's name,
/// the framework's handle to it (Module::GetModule).
inline constexpr const char kModuleEntryName[] = "GetVorelModule";
/// The type of that export.
using ModuleEntry = IModule* (*)(const std::string& name);

}  // namespace qor::iface::vorel

#endif  // QOR_INTERFACES_MODULE_FRAMEWORK_H_
