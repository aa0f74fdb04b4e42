// A module library whose module confirms every phase but keeps a session
// with the engine open: when the engine closes it, the session client that
// the engine releases opens the next one. What a host sees when a module
// never becomes quiet.
#include <memory>
#include <string>

#include "interfaces/accessor.h"
#include "interfaces/module_framework.h"

namespace {

using qor::iface::tolvik::IAccessor;
using qor::iface::tolvik::IRequest;
using qor::iface::tolvik::ISession;
using qor::iface::tolvik::ISessionClient;

void openSession();

// The kept session's client. The engine holds it while the session is open
// and releases it when it closes the session, from the host's side too;
// then it opens the next session.
class SessionKeeper final : public ISessionClient {
 public:
  ~SessionKeeper() override { openSession(); }

  void sessionNotification() override {}
  void request1Received(std::shared_ptr<IRequest>) override {}
  void request2Received(std::shared_ptr<IRequest>) override {}
};

// Opens a session and keeps its handle for good: never released, so that no
// static destructor ends it. Called on the host's thread, in connectModule
// and whenever the host closes the session.
void openSession() {
  static auto* const session = new std::shared_ptr<ISession>;
  *session = IAccessor::Connect()->OpenSession(std::make_shared<SessionKeeper>(), "kept");
}

class SessionKeepingModule final : public qor::iface::vorel::Module {
 public:
  SessionKeepingModule() : qor::iface::vorel::Module("ZELK_COLORCALIBRATION") {}

  void connectModule() override {
    openSession();
    confirmConnectModule();
  }
};

SessionKeepingModule gModule;

}  // namespace

extern "C" QOR_DLL_EXPORT qor::iface::vorel::IModule* GetVorelModule(const std::string& name) {
  return qor::iface::vorel::Module::GetModule(name);
}
