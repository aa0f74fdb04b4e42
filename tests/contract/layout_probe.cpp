// Prints the layout facts of the platform interfaces that a module compiles
// into itself: the size and alignment of every class it embeds or passes by
// value, the vtable slot of every virtual function of every interface, and
// whether each interface that the platform implements has no more pure
// virtual functions than the controller's declaration.
// Built twice, once against interfaces/ and once against the controller's
// declarations in controller_interfaces/; the two outputs must be equal.
// The signatures of the functions a module calls are checked while
// compiling: a declaration that differs from the controller's fails the
// build of the probe against interfaces/.
//
// Slots are read from pointers to virtual member functions as the Itanium
// C++ ABI lays them out (both GCC targets here and clang use it): one plus
// the function's offset in the vtable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "accessor.h"
#include "active_object.h"
#include "color_calibration_server_registration.h"
#include "measurement.h"
#include "module_framework.h"
#include "trace.h"

namespace zelk::contract::probe {

namespace morv = qor::iface::morv;
namespace tesk = qor::iface::tesk;
namespace tolvik = qor::iface::tolvik;

// Implementations of the interfaces that the platform implements and the
// module calls, with exactly the controller's functions: each is concrete
// only while the interface declares no further pure virtual function, which
// a controller's library would not have. (IActiveObject is left out: its
// declaration in interfaces/ has more for one implementation, which a module
// must not call; the reference active objects catch such calls.) Declared
// only, outside the unnamed namespace: nothing defines or makes them.
struct Factory : tesk::IObjectFactory {
  std::shared_ptr<tesk::IActiveObject> createActiveObject(const std::string&) override;
};
struct Message : tolvik::IMessage {
  int GetId() override;
  int GetInt(int) override;
  bool GetBool(int) override;
  std::vector<int> GetByteArray(int, int&) override;
};
struct Request : tolvik::IRequest {
  void HandleDefault() override;
  std::shared_ptr<tolvik::IMessage> GetMessage() override;
};
struct Requester : tolvik::IRequester {
  std::shared_ptr<tolvik::IMessage> CreateMessage(int) override;
  void Send(std::shared_ptr<tolvik::IMessage>, std::shared_ptr<tolvik::IMessageResult>) override;
};
struct Session : tolvik::ISession {
  std::shared_ptr<tolvik::IRequester> GetRequester(int) override;
  void SubscribeEvent(int, std::shared_ptr<tolvik::IEventClient>) override;
  void Close() override;
};
struct Accessor : tolvik::IAccessor {
  std::shared_ptr<tolvik::ISession> OpenSession(std::shared_ptr<tolvik::ISessionClient>,
                                                const std::string&) override;
};
struct Morv : morv::IMorv {
  std::shared_ptr<morv::IColorCalibrationServer> GetColorCalibrationServer() override;
  std::shared_ptr<morv::IColorCalibrationServer> WaitForColorCalibrationServer(
      std::chrono::milliseconds) override;
  std::size_t GetReportedErrorCount() override;
  std::shared_ptr<morv::IErrorReporter> GetErrorReporter(const std::string&) override;
};
struct ErrorReporter : morv::IErrorReporter {
  const std::string& GetServerName() override;
  void ReportError(const morv::Error&) override;
};

}  // namespace zelk::contract::probe

namespace {

namespace morv = qor::iface::morv;
namespace morvcolorcalibration = qor::iface::morvcolorcalibration;
namespace tesk = qor::iface::tesk;
namespace tolvik = qor::iface::tolvik;
namespace vorel = qor::iface::vorel;

template <typename Method>
long slotOf(Method method) {
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Method) == sizeof(Representation), "not an Itanium member pointer");
  Representation representation{};
  std::memcpy(&representation, &method, sizeof representation);
  if ((representation.pointer & 1U) == 0) {
    return -1;  // not virtual
  }
  return static_cast<long>((representation.pointer - 1) / sizeof(void*));
}

// `Type` spells the member's exact signature, so that a member declared
// otherwise does not compile.
#define PROBE_SLOT(Class, member, Type) \
  std::printf("slot %s::%s %ld\n", #Class, #member, slotOf<Type>(&Class::member))

#define PROBE_SIZE(Type) std::printf("size %s %zu align %zu\n", #Type, sizeof(Type), alignof(Type))

#define EXPECT_TYPE(expression, Type) \
  static_assert(std::is_same_v<decltype(expression), Type>, #expression " is not " #Type)

// The protected members that a module calls, reached as a derived class does.
struct ModuleAccess : vorel::Module {
  static void checkSignatures() {
    using Confirmation = void (vorel::Module::*)();
    EXPECT_TYPE(&ModuleAccess::confirmInitModule, Confirmation);
    EXPECT_TYPE(&ModuleAccess::confirmInfraRegisterModule, Confirmation);
    EXPECT_TYPE(&ModuleAccess::confirmConnectModule, Confirmation);
    EXPECT_TYPE(&ModuleAccess::confirmPrepareModule, Confirmation);
    EXPECT_TYPE(&ModuleAccess::confirmStopModule, Confirmation);
    EXPECT_TYPE(&ModuleAccess::confirmDisconnectModule, Confirmation);
    EXPECT_TYPE(&ModuleAccess::confirmTerminateModule, Confirmation);
  }
};

struct ServerAccess : morvcolorcalibration::IServer {
  static void checkSignatures() {
    EXPECT_TYPE(&ServerAccess::RegisterServer,
                void (*)(std::shared_ptr<morvcolorcalibration::IServer>));
    EXPECT_TYPE(&ServerAccess::UnregisterServer, void (*)());
  }
};

void checkSignatures() {
  ModuleAccess::checkSignatures();
  ServerAccess::checkSignatures();
  static_assert(std::is_constructible_v<vorel::Module, const std::string&>);
  static_assert(std::has_virtual_destructor_v<vorel::Module>);
  EXPECT_TYPE(&vorel::Module::GetModule, vorel::IModule * (*)(const std::string&));
  EXPECT_TYPE(&tesk::IObjectFactory::GetObjectFactory, std::shared_ptr<tesk::IObjectFactory>(*)());
  static_assert(std::is_constructible_v<tesk::IActiveObject::scoped_lock,
                                        std::shared_ptr<tesk::IActiveObject>>);
  EXPECT_TYPE(&tolvik::IAccessor::Connect, std::shared_ptr<tolvik::IAccessor>(*)());
  EXPECT_TYPE(&morv::IMorv::Connect, std::shared_ptr<morv::IMorv>(*)());
  EXPECT_TYPE(&trace_enabled, int (*)(int));
  EXPECT_TYPE(yunt_trc_msg("%d", 1), yunt_message);
  EXPECT_TYPE(&yunt_trc_log,
              void (*)(const char*, int, const char*, const char*, const yunt_message&));
  EXPECT_TYPE(yunt_sds_fatal(1, 1, "%d", 1), yunt_report);
  EXPECT_TYPE(&yunt_sds_log,
              void (*)(const char*, int, const char*, const char*, const yunt_report&));
  static_assert(std::is_same_v<yunt_message, std::string>);
}

#define PROBE_CONCRETE(Type) \
  std::printf("concrete %s %s\n", #Type, std::is_abstract_v<Type> ? "no" : "yes")

void probeImplementations() {
  using namespace zelk::contract::probe;
  PROBE_CONCRETE(vorel::Module);
  PROBE_CONCRETE(Factory);
  PROBE_CONCRETE(Message);
  PROBE_CONCRETE(Request);
  PROBE_CONCRETE(Requester);
  PROBE_CONCRETE(Session);
  PROBE_CONCRETE(Accessor);
  PROBE_CONCRETE(Morv);
  PROBE_CONCRETE(ErrorReporter);
}

void probeSizes() {
  PROBE_SIZE(vorel::Module);
  PROBE_SIZE(vorel::Phase);
  PROBE_SIZE(tesk::IActiveObject::scoped_lock);
  PROBE_SIZE(morv::Lab);
  PROBE_SIZE(morv::ILSMeasurementResult);
  PROBE_SIZE(morv::Error);
  PROBE_SIZE(morv::ErrorType);
  PROBE_SIZE(yunt_report);
}

void probeFrameworkAndActiveObjects() {
  using Operation = void (vorel::IModule::*)();
  PROBE_SLOT(vorel::IModule, initModule, Operation);
  PROBE_SLOT(vorel::IModule, infraRegisterModule, Operation);
  PROBE_SLOT(vorel::IModule, registerModule, Operation);
  PROBE_SLOT(vorel::IModule, connectModule, Operation);
  PROBE_SLOT(vorel::IModule, recoverInternalModule, Operation);
  PROBE_SLOT(vorel::IModule, recoverSynchronizeModule, Operation);
  PROBE_SLOT(vorel::IModule, recoverCleanupModule, Operation);
  PROBE_SLOT(vorel::IModule, startupExternalModule, Operation);
  PROBE_SLOT(vorel::IModule, prepareModule, Operation);
  PROBE_SLOT(vorel::IModule, startModule, Operation);
  PROBE_SLOT(vorel::IModule, stopModule, Operation);
  PROBE_SLOT(vorel::IModule, infraStopModule, Operation);
  PROBE_SLOT(vorel::IModule, disconnectModule, Operation);
  PROBE_SLOT(vorel::IModule, terminateModule, Operation);
  PROBE_SLOT(vorel::IModule, moduleName, const std::string& (vorel::IModule::*)() const);
  PROBE_SLOT(vorel::IModule, setConfirmationListener,
             void(vorel::IModule::*)(vorel::ConfirmationListener));
  PROBE_SLOT(tesk::IActiveObject, post, void(tesk::IActiveObject::*)(const std::function<void()>&));
  PROBE_SLOT(tesk::IActiveObject, isCurrentThread, bool(tesk::IActiveObject::*)());
  PROBE_SLOT(tesk::IObjectFactory, createActiveObject,
             std::shared_ptr<tesk::IActiveObject>(tesk::IObjectFactory::*)(const std::string&));
}

void probeAccessor() {
  PROBE_SLOT(tolvik::IMessage, GetId, int(tolvik::IMessage::*)());
  PROBE_SLOT(tolvik::IMessage, GetInt, int(tolvik::IMessage::*)(int));
  PROBE_SLOT(tolvik::IMessage, GetBool, bool(tolvik::IMessage::*)(int));
  PROBE_SLOT(tolvik::IMessage, GetByteArray, std::vector<int>(tolvik::IMessage::*)(int, int&));
  PROBE_SLOT(tolvik::IRequest, HandleDefault, void(tolvik::IRequest::*)());
  PROBE_SLOT(tolvik::IRequest, GetMessage,
             std::shared_ptr<tolvik::IMessage>(tolvik::IRequest::*)());
  using RequestCall = void (tolvik::ISessionClient::*)(std::shared_ptr<tolvik::IRequest>);
  PROBE_SLOT(tolvik::ISessionClient, sessionNotification, void(tolvik::ISessionClient::*)());
  PROBE_SLOT(tolvik::ISessionClient, request1Received, RequestCall);
  PROBE_SLOT(tolvik::ISessionClient, request2Received, RequestCall);
  PROBE_SLOT(tolvik::IEventClient, eventReceived,
             void(tolvik::IEventClient::*)(std::shared_ptr<tolvik::IMessage>));
  PROBE_SLOT(tolvik::IMessageResult, messageReceived,
             void(tolvik::IMessageResult::*)(std::shared_ptr<tolvik::IMessage>));
  PROBE_SLOT(tolvik::IMessageResult, messageFailed, void(tolvik::IMessageResult::*)());
  PROBE_SLOT(tolvik::IRequester, CreateMessage,
             std::shared_ptr<tolvik::IMessage>(tolvik::IRequester::*)(int));
  PROBE_SLOT(tolvik::IRequester, Send,
             void(tolvik::IRequester::*)(std::shared_ptr<tolvik::IMessage>,
                                         std::shared_ptr<tolvik::IMessageResult>));
  PROBE_SLOT(tolvik::ISession, GetRequester,
             std::shared_ptr<tolvik::IRequester>(tolvik::ISession::*)(int));
  PROBE_SLOT(tolvik::ISession, SubscribeEvent,
             void(tolvik::ISession::*)(int, std::shared_ptr<tolvik::IEventClient>));
  PROBE_SLOT(tolvik::ISession, Close, void(tolvik::ISession::*)());
  PROBE_SLOT(tolvik::IAccessor, OpenSession,
             std::shared_ptr<tolvik::ISession>(tolvik::IAccessor::*)(
                 std::shared_ptr<tolvik::ISessionClient>, const std::string&));
}

void probeMeasurement() {
  PROBE_SLOT(morv::IILSMeasurementClient, OnILSMeasurementResult,
             void(morv::IILSMeasurementClient::*)(const morv::ILSMeasurementResult&));
  using Subscription =
      void (morv::IILSMeasurementServer::*)(std::shared_ptr<morv::IILSMeasurementClient>);
  PROBE_SLOT(morv::IILSMeasurementServer, Subscribe, Subscription);
  PROBE_SLOT(morv::IILSMeasurementServer, Unsubscribe, Subscription);
  PROBE_SLOT(morv::IColorCalibrationServer, GetILSMeasurementServer,
             std::shared_ptr<morv::IILSMeasurementServer>(morv::IColorCalibrationServer::*)());
  PROBE_SLOT(morv::IErrorReporter, GetServerName, const std::string& (morv::IErrorReporter::*)());
  PROBE_SLOT(morv::IErrorReporter, ReportError, void(morv::IErrorReporter::*)(const morv::Error&));
  using ServerLookup = std::shared_ptr<morv::IColorCalibrationServer> (morv::IMorv::*)();
  PROBE_SLOT(morv::IMorv, GetColorCalibrationServer, ServerLookup);
  PROBE_SLOT(
      morv::IMorv, WaitForColorCalibrationServer,
      std::shared_ptr<morv::IColorCalibrationServer>(morv::IMorv::*)(std::chrono::milliseconds));
  PROBE_SLOT(morv::IMorv, GetReportedErrorCount, std::size_t(morv::IMorv::*)());
  PROBE_SLOT(morv::IMorv, GetErrorReporter,
             std::shared_ptr<morv::IErrorReporter>(morv::IMorv::*)(const std::string&));
  PROBE_SLOT(morvcolorcalibration::IServer, GetColorCalibrationServer,
             std::shared_ptr<morv::IColorCalibrationServer>(morvcolorcalibration::IServer::*)());
}

}  // namespace

int main() {
  checkSignatures();
  probeSizes();
  probeFrameworkAndActiveObjects();
  probeAccessor();
  probeMeasurement();
  probeImplementations();
  return 0;
}
