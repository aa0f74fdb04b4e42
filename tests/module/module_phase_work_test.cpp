// The work each lifecycle phase does with the module's objects, against the
// platform libraries: server registration, the accessor session, delivery.
#include "module.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.h"
#include "engine_message_catalog.h"
#include "locked_log.h"
#include "measurement.h"
#include "module_test_support.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::brulo::zelk::colorcalibration::Module;
using qor::iface::morv::IColorCalibrationServer;
using qor::iface::morv::IMorv;
using qor::iface::vorel::Phase;
using qor::platform::tolvik::Engine;
using qor::platform::yunt::Record;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using zelk::simulator::inlineColorSensorMessage;
using zelk::testing::CollectingClient;
using zelk::testing::fourSensors;
using zelk::testing::TraceCapture;

constexpr auto kTimeout = std::chrono::seconds(10);

// Runs phases on one module and keeps what it confirmed.
class PhaseDriver {
 public:
  explicit PhaseDriver(Module& module) : mModule(module) {
    module.setConfirmationListener([this](Phase phase) { mConfirmed.add(phase); });
  }
  ~PhaseDriver() { mModule.setConfirmationListener(nullptr); }

  // Starts `phase` and waits until its task has run; true when confirmed.
  bool run(Phase phase) {
    const auto before = confirmed().size();
    qor::iface::vorel::startPhase(mModule, phase);
    zelk::testing::drainActiveObjects();
    return confirmed().size() > before && confirmed().back() == phase;
  }

  std::vector<Phase> confirmed() const { return mConfirmed.items(); }

 private:
  Module& mModule;
  zelk::testing::LockedLog<Phase> mConfirmed;
};

std::shared_ptr<IColorCalibrationServer> registeredServer() {
  return IMorv::Connect()->GetColorCalibrationServer();
}

// Subscribes `client` through the registered server, which it returns.
std::weak_ptr<IColorCalibrationServer> subscribeThroughRegisteredServer(
    std::shared_ptr<CollectingClient> client) {
  auto server = registeredServer();
  if (server) {
    server->GetILSMeasurementServer()->Subscribe(std::move(client));
  }
  return server;
}

// Publishes one valid measurement and waits until it has been handled.
void publishMeasurement() {
  Engine::instance().publish(inlineColorSensorMessage({false, true, false}, fourSensors(16)));
  ASSERT_TRUE(Engine::instance().flush(kTimeout));
  zelk::testing::drainActiveObjects();
}

struct EarlyPhaseCase {
  Phase phase;
  bool confirmed;
  std::string fatal;
};

TEST(ModulePhaseWorkTest, PhasesBeforeInitModuleReportAndConfirmOnlyWhatHolds) {
  const EarlyPhaseCase kCases[] = {
      {Phase::kInfraRegister, false, "infraRegisterModule found no server to work on"},
      {Phase::kConnect, false, "connectModule found no accessor client to work on"},
      {Phase::kPrepare, true, ""},
      {Phase::kStop, true, "stopModule found no client registry to work on"},
      {Phase::kDisconnect, true, "disconnectModule found no accessor client to work on"},
      {Phase::kTerminate, true, "terminateModule found no server to work on"},
  };
  for (const auto& early : kCases) {
    const auto name = qor::iface::vorel::phaseName(early.phase);
    SCOPED_TRACE(name);
    TraceCapture capture;
    Module module;
    PhaseDriver driver(module);
    EXPECT_EQ(driver.run(early.phase), early.confirmed);
    if (early.fatal.empty()) {
      EXPECT_THAT(capture.fatals(), IsEmpty());
    } else {
      EXPECT_THAT(capture.fatals(),
                  ElementsAre(AllOf(Field(&Record::message, early.fatal),
                                    Field(&Record::function,
                                          "qor::brulo::zelk::colorcalibration::Module::" +
                                              std::string(name) + "::<lambda_1>::operator ()"))));
    }
    EXPECT_EQ(registeredServer(), nullptr);
    EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
  }
}

// One module, driven phase by phase.
class ModulePhaseSequenceTest : public ::testing::Test {
 protected:
  TraceCapture mCapture;
  Module mModule;
  PhaseDriver mDriver{mModule};
};

TEST_F(ModulePhaseSequenceTest, EachPhaseDoesItsWorkInTurn) {
  auto client = std::make_shared<CollectingClient>();

  ASSERT_TRUE(mDriver.run(Phase::kInit));
  EXPECT_EQ(registeredServer(), nullptr);
  ASSERT_TRUE(mDriver.run(Phase::kInfraRegister));
  const auto server = subscribeThroughRegisteredServer(client);
  ASSERT_FALSE(server.expired());

  ASSERT_TRUE(mDriver.run(Phase::kConnect));
  EXPECT_EQ(Engine::instance().openSessionCount(), 1u);
  publishMeasurement();
  EXPECT_EQ(client->results().size(), 1u);

  ASSERT_TRUE(mDriver.run(Phase::kPrepare));
  ASSERT_TRUE(mDriver.run(Phase::kStop));
  publishMeasurement();
  EXPECT_EQ(client->results().size(), 1u);
  EXPECT_EQ(Engine::instance().openSessionCount(), 1u);
  EXPECT_FALSE(server.expired());

  ASSERT_TRUE(mDriver.run(Phase::kDisconnect));
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
  ASSERT_TRUE(mDriver.run(Phase::kTerminate));
  EXPECT_EQ(registeredServer(), nullptr);
  EXPECT_TRUE(server.expired());
  EXPECT_TRUE(mCapture.fatals().empty());

  // The registry and the accessor client stay, the latter disconnected for
  // good; without the server nothing can be registered again.
  EXPECT_TRUE(mDriver.run(Phase::kConnect));
  EXPECT_FALSE(mDriver.run(Phase::kInfraRegister));
  EXPECT_TRUE(mDriver.run(Phase::kStop));
  EXPECT_EQ(registeredServer(), nullptr);
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
  EXPECT_EQ(mCapture.fatalMessages(),
            (std::vector<std::string>{"Already disconnected: a client serves one connection",
                                      "infraRegisterModule found no server to work on"}));
}

// A repeated initModule replaces the registry, the server and the accessor
// client: what was subscribed through the previous ones ends with them, so
// registering and connecting again find nothing left over.
TEST_F(ModulePhaseSequenceTest, SecondInitModuleWhileConnectedReplacesAllThreeObjects) {
  auto oldClient = std::make_shared<CollectingClient>();
  ASSERT_TRUE(mDriver.run(Phase::kInit));
  ASSERT_TRUE(mDriver.run(Phase::kInfraRegister));
  const auto oldServer = subscribeThroughRegisteredServer(oldClient);
  ASSERT_TRUE(mDriver.run(Phase::kConnect));
  publishMeasurement();
  ASSERT_EQ(oldClient->results().size(), 1u);

  ASSERT_TRUE(mDriver.run(Phase::kInit));
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u) << "the old session is still open";
  ASSERT_TRUE(mDriver.run(Phase::kInfraRegister));
  EXPECT_TRUE(oldServer.expired()) << "the old server is still held";
  EXPECT_EQ(oldClient.use_count(), 1) << "the old registry still holds its client";
  auto newClient = std::make_shared<CollectingClient>();
  const auto newServer = subscribeThroughRegisteredServer(newClient);
  ASSERT_FALSE(newServer.expired());
  ASSERT_TRUE(mDriver.run(Phase::kConnect));
  EXPECT_EQ(Engine::instance().openSessionCount(), 1u);

  publishMeasurement();
  EXPECT_EQ(oldClient->results().size(), 1u);
  EXPECT_EQ(newClient->results().size(), 1u);
  EXPECT_TRUE(mCapture.fatals().empty());
}

// After disconnectModule and terminateModule, initModule starts afresh: a
// new server to register, a new accessor client to connect, and clients
// that were subscribed before subscribe again.
TEST_F(ModulePhaseSequenceTest, InitModuleAfterTeardownStartsAfresh) {
  auto client = std::make_shared<CollectingClient>();
  ASSERT_TRUE(mDriver.run(Phase::kInit));
  ASSERT_TRUE(mDriver.run(Phase::kInfraRegister));
  const auto oldServer = subscribeThroughRegisteredServer(client);
  for (const Phase phase : {Phase::kConnect, Phase::kDisconnect, Phase::kTerminate, Phase::kInit,
                            Phase::kInfraRegister, Phase::kConnect}) {
    ASSERT_TRUE(mDriver.run(phase)) << qor::iface::vorel::phaseName(phase);
  }
  EXPECT_TRUE(oldServer.expired());
  EXPECT_EQ(Engine::instance().openSessionCount(), 1u);
  publishMeasurement();
  EXPECT_TRUE(client->results().empty());

  subscribeThroughRegisteredServer(client);
  publishMeasurement();
  EXPECT_EQ(client->results().size(), 1u);
  EXPECT_TRUE(mCapture.fatals().empty());
}

// An accessor service that opens no session.
struct SessionlessAccessor : qor::iface::tolvik::IAccessor {
  std::shared_ptr<qor::iface::tolvik::ISession> OpenSession(
      std::shared_ptr<qor::iface::tolvik::ISessionClient>,
      const std::string&) override {
    return nullptr;
  }
};

struct FailedConnectionCase {
  const char* what;
  Engine::AccessorFactory accessor;
  std::string fatal;
};

// A connectModule that finds no accessor service, or opens no session, is
// reported and confirmed all the same; the next one connects.
TEST_F(ModulePhaseSequenceTest, FailedConnectionIsReportedConfirmedAndTriedAgain) {
  const FailedConnectionCase kCases[] = {
      {"no accessor service", [] { return nullptr; },
       "No accessor service for session ZELK_COLORCALIBRATION"},
      {"no session", [] { return std::make_shared<SessionlessAccessor>(); },
       "No session ZELK_COLORCALIBRATION opened"},
  };
  auto client = std::make_shared<CollectingClient>();
  ASSERT_TRUE(mDriver.run(Phase::kInit));
  ASSERT_TRUE(mDriver.run(Phase::kInfraRegister));
  subscribeThroughRegisteredServer(client);
  for (const auto& failed : kCases) {
    SCOPED_TRACE(failed.what);
    const auto previous = Engine::instance().setAccessorFactory(failed.accessor);
    EXPECT_TRUE(mDriver.run(Phase::kConnect));
    Engine::instance().setAccessorFactory(previous);
    EXPECT_EQ(mCapture.fatalMessages(), std::vector<std::string>{failed.fatal});
    EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
    mCapture.clear();
  }

  ASSERT_TRUE(mDriver.run(Phase::kConnect));
  EXPECT_EQ(Engine::instance().openSessionCount(), 1u);
  publishMeasurement();
  EXPECT_EQ(client->results().size(), 1u);
  EXPECT_TRUE(mCapture.fatals().empty());
}

// Unloading the library destroys the module in whatever phase it is: the
// registration is withdrawn, the session closed and the clients released,
// and what the engine publishes afterwards reaches nothing of the module.
TEST(ModuleDestructionTest, DestroyedWhileConnectedItWithdrawsEverythingOthersHold) {
  TraceCapture capture;
  auto client = std::make_shared<CollectingClient>();
  std::weak_ptr<IColorCalibrationServer> server;
  {
    Module module;
    PhaseDriver driver(module);
    ASSERT_TRUE(driver.run(Phase::kInit));
    ASSERT_TRUE(driver.run(Phase::kInfraRegister));
    server = subscribeThroughRegisteredServer(client);
    ASSERT_TRUE(driver.run(Phase::kConnect));
    publishMeasurement();
    ASSERT_EQ(client->results().size(), 1u);
    for (int i = 0; i < 1000; ++i) {
      Engine::instance().publish(inlineColorSensorMessage({false, false, false}, fourSensors(16)));
    }
  }
  EXPECT_EQ(registeredServer(), nullptr);
  EXPECT_TRUE(server.expired());
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
  EXPECT_EQ(client.use_count(), 1) << "the registry still holds the client";
  const std::size_t received = client->results().size();
  publishMeasurement();
  EXPECT_EQ(client->results().size(), received);
  EXPECT_TRUE(capture.fatals().empty());
}

}  // namespace
