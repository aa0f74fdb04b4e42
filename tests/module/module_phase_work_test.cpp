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
  EXPECT_FALSE(mDriver.run(Phase::kConnect));
  EXPECT_FALSE(mDriver.run(Phase::kInfraRegister));
  EXPECT_TRUE(mDriver.run(Phase::kStop));
  EXPECT_EQ(registeredServer(), nullptr);
  EXPECT_EQ(mCapture.fatalMessages(),
            (std::vector<std::string>{"Already disconnected: a client serves one connection",
                                      "infraRegisterModule found no server to work on"}));
}

// A repeated initModule keeps every live object: the subscribed client goes
// on receiving through the one session, with the one registered server.
TEST_F(ModulePhaseSequenceTest, SecondInitModuleWhileConnectedKeepsTheLiveObjects) {
  auto client = std::make_shared<CollectingClient>();
  ASSERT_TRUE(mDriver.run(Phase::kInit));
  ASSERT_TRUE(mDriver.run(Phase::kInfraRegister));
  const auto server = subscribeThroughRegisteredServer(client);
  ASSERT_FALSE(server.expired());
  ASSERT_TRUE(mDriver.run(Phase::kConnect));

  for (const Phase phase : {Phase::kInit, Phase::kInfraRegister, Phase::kInit, Phase::kConnect}) {
    ASSERT_TRUE(mDriver.run(phase)) << qor::iface::vorel::phaseName(phase);
  }
  EXPECT_EQ(Engine::instance().openSessionCount(), 1u);
  EXPECT_EQ(registeredServer(), server.lock());
  publishMeasurement();
  EXPECT_EQ(client->results().size(), 1u);
  EXPECT_EQ(mCapture.fatalMessages(),
            (std::vector<std::string>{"mClients not empty", "Already connected"}));
}

// After disconnectModule and terminateModule, initModule makes a new server
// and accessor client around the same registry, so the client subscribed
// before receives again once the module is registered and connected.
TEST_F(ModulePhaseSequenceTest, InitModuleAfterTeardownRenewsServerAndSessionAndKeepsClients) {
  auto client = std::make_shared<CollectingClient>();
  ASSERT_TRUE(mDriver.run(Phase::kInit));
  ASSERT_TRUE(mDriver.run(Phase::kInfraRegister));
  const auto oldServer = subscribeThroughRegisteredServer(client);
  for (const Phase phase : {Phase::kConnect, Phase::kDisconnect, Phase::kTerminate, Phase::kInit,
                            Phase::kInfraRegister, Phase::kConnect}) {
    ASSERT_TRUE(mDriver.run(phase)) << qor::iface::vorel::phaseName(phase);
  }
  EXPECT_TRUE(oldServer.expired());
  EXPECT_NE(registeredServer(), nullptr);
  EXPECT_EQ(Engine::instance().openSessionCount(), 1u);
  publishMeasurement();
  EXPECT_EQ(client->results().size(), 1u);
  EXPECT_EQ(mCapture.fatalMessages(), (std::vector<std::string>{"mClients not empty"}));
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
