// The loaded module when something around it fails: a client that throws, a
// request that fails, an engine that closes the session, an allocation that
// fails inside a phase's work, and phases called in any order.
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "active_object_runtime.h"
#include "allocations.h"
#include "engine.h"
#include "engine_message_catalog.h"
#include "measurement.h"
#include "module_test_support.h"
#include "reliability_support.h"
#include "runner.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::iface::morv::IILSMeasurementServer;
using qor::iface::morv::IMorv;
using qor::iface::vorel::Phase;
using qor::iface::vorel::phaseName;
using qor::platform::tolvik::Engine;
using ::testing::IsEmpty;
using zelk::simulator::componentStateMessage;
using zelk::testing::ErrorReportLog;
using zelk::testing::kWatchedReason;
using zelk::testing::LoadedModule;
using zelk::testing::NumberedClient;
using zelk::testing::numberedMeasurement;
using zelk::testing::settleEngineAndActiveObjects;
using zelk::testing::TraceCapture;

// Throws from its first result, after recording it.
class ThrowingOnceClient : public NumberedClient {
 public:
  void OnILSMeasurementResult(const qor::iface::morv::ILSMeasurementResult& result) override {
    NumberedClient::OnILSMeasurementResult(result);
    if (!mThrown) {
      mThrown = true;
      throw std::runtime_error("client failed");
    }
  }

 private:
  bool mThrown = false;
};

// 25 reasons with the watched one at position 22, beyond the 20 that a
// notification carries: only the printer state's reply lists it.
std::vector<int> watchedBeyondTwenty() {
  std::vector<int> reasons;
  for (int i = 0; i < 25; ++i) {
    reasons.push_back(i == 22 ? kWatchedReason : 0x1000 + i);
  }
  return reasons;
}

int fatalsStartingWith(const TraceCapture& capture, const std::string& start) {
  int count = 0;
  for (const auto& message : capture.fatalMessages()) {
    count += message.rfind(start, 0) == 0 ? 1 : 0;
  }
  return count;
}

TEST(ModuleFaultTest, ClientThrowingFromItsCallbackLosesOnlyThatDeliveryForLaterClients) {
  TraceCapture capture;
  LoadedModule module;
  const auto before = std::make_shared<NumberedClient>();
  const auto thrower = std::make_shared<ThrowingOnceClient>();
  const auto after = std::make_shared<NumberedClient>();
  module.startWith({before, thrower, after});

  Engine::instance().publish(numberedMeasurement(1));
  Engine::instance().publish(numberedMeasurement(2));
  settleEngineAndActiveObjects();

  EXPECT_EQ(before->numbers(), (std::vector<int>{1, 2}));
  EXPECT_EQ(thrower->numbers(), (std::vector<int>{1, 2}));
  EXPECT_EQ(after->numbers(), (std::vector<int>{2}));
  EXPECT_EQ(
      fatalsStartingWith(capture, "Exception left a task of ZELK_COLORCALIBRATION: client failed"),
      1);
  module.finish();
}

TEST(ModuleFaultTest, FailedPrinterStateRequestIsOnlyTracedAndTheNextOneIsReported) {
  TraceCapture capture(2);
  ErrorReportLog errors;
  LoadedModule module;
  const auto client = std::make_shared<NumberedClient>();
  module.startWith({client});

  Engine::instance().publish(componentStateMessage(601, 1, 2, watchedBeyondTwenty()));
  settleEngineAndActiveObjects();
  EXPECT_TRUE(errors.reports().empty());
  int failures = 0;
  for (const auto& trace : capture.traces()) {
    failures += trace.message == "ac_cm_get_printer_state_2 failed" ? 1 : 0;
  }
  EXPECT_EQ(failures, 1);

  const zelk::testing::PrinterStateAnswer answer(watchedBeyondTwenty());
  Engine::instance().publish(componentStateMessage(601, 1, 2, watchedBeyondTwenty()));
  Engine::instance().publish(numberedMeasurement(1));
  settleEngineAndActiveObjects();
  EXPECT_EQ(errors.reports().size(), 1u);
  EXPECT_EQ(client->numbers(), (std::vector<int>{1}));
  EXPECT_THAT(capture.fatals(), IsEmpty());
  module.finish();
}

TEST(ModuleFaultTest, EngineClosingTheSessionEndsDeliveryAndTheTeardownStillConfirms) {
  const auto threadsBefore = zelk::testing::baselineThreads();
  TraceCapture capture;
  ErrorReportLog errors;
  LoadedModule module;
  const auto client = std::make_shared<NumberedClient>();
  module.startWith({client});
  Engine::instance().publish(numberedMeasurement(1));
  settleEngineAndActiveObjects();

  Engine::instance().closeAllSessions();
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
  Engine::instance().publish(numberedMeasurement(2));
  Engine::instance().publish(componentStateMessage(601, 1, 2, {kWatchedReason}));
  settleEngineAndActiveObjects();
  EXPECT_EQ(client->numbers(), (std::vector<int>{1}));
  EXPECT_TRUE(errors.reports().empty());

  module.finish();
  zelk::testing::expectNoThreadLeft(threadsBefore);
}

// A phase whose work meets a failed allocation: the phases before it, and
// the one that fails.
struct FailingPhaseCase {
  std::vector<Phase> before;
  Phase failing;
};

void PrintTo(const FailingPhaseCase& failingCase, std::ostream* out) {
  *out << phaseName(failingCase.failing);
}

class ModuleAllocationFailureTest : public ::testing::TestWithParam<FailingPhaseCase> {};

// The exception leaves the phase's task before its confirmation; the module
// goes on, the phase can be run again, and the module then does its job.
TEST_P(ModuleAllocationFailureTest, PhaseIsNotConfirmedAndCanBeRunAgain) {
  TraceCapture capture;
  LoadedModule module;
  for (const Phase phase : GetParam().before) {
    ASSERT_TRUE(module.runToIdle(phase)) << phaseName(phase);
  }
  const Phase failing = GetParam().failing;
  zelk::testing::failNextAllocationOn(module.moduleThread());
  EXPECT_FALSE(module.runToIdle(failing)) << phaseName(failing);
  ASSERT_TRUE(zelk::testing::allocationFailed());
  EXPECT_EQ(fatalsStartingWith(capture, "Exception left a task of ZELK_COLORCALIBRATION"), 1);

  ASSERT_TRUE(module.runToIdle(failing)) << phaseName(failing);
  const auto client = std::make_shared<NumberedClient>();
  module.startWith({client});
  Engine::instance().publish(numberedMeasurement(1));
  settleEngineAndActiveObjects();
  EXPECT_EQ(client->numbers(), (std::vector<int>{1}));
  module.finish();
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Phases,
    ModuleAllocationFailureTest,
    ::testing::Values(FailingPhaseCase{{}, Phase::kInit},
                      FailingPhaseCase{{Phase::kInit, Phase::kInfraRegister, Phase::kRegister},
                                       Phase::kConnect}),
    [](const auto& info) { return std::string(phaseName(info.param.failing)); });

// The host tool's run: an allocation that fails in initModule's work leaves
// the phase unconfirmed, and the run fails (zelk-host's exit status 1)
// naming the phase, without playing any step. The library is loaded here
// first, to learn its thread; the run loads the same module again.
TEST(HostAllocationFailureTest, HostReportsThePhaseByNameAndFails) {
  LoadedModule module;
  const auto scenario = zelk::host::parseScenario(R"({"subscribe": "probe"})", "t.jsonl");
  ASSERT_TRUE(scenario.ok());
  zelk::host::RunOptions options;
  options.modulePath = ZELK_MODULE_LIBRARY;
  options.scenarioName = "t.jsonl";
  options.timeout = std::chrono::milliseconds(500);
  std::ostringstream output;
  std::ostringstream errors;
  zelk::host::EventWriter events(output, zelk::host::makeJsonlFormat());

  zelk::testing::failNextAllocationOn(module.moduleThread());
  const auto result = zelk::host::runScenario(scenario.steps, options, events, errors);
  EXPECT_TRUE(zelk::testing::allocationFailed());
  EXPECT_EQ(result, zelk::host::RunResult::kFailed);
  EXPECT_EQ(static_cast<int>(result), 1);
  EXPECT_NE(errors.str().find("phase initModule was not confirmed"), std::string::npos)
      << errors.str();
  EXPECT_NE(output.str().find(R"("phase":"initModule","confirmed":false)"), std::string::npos)
      << output.str();
}

// What the confirmed phases so far promise, as a model of the module:
// initModule replaces the registry, the server and the accessor client (a
// server registered before stays registered, with its old registry, until
// the next infraRegisterModule); a client subscribed through the current
// registry receives the measurements while the accessor client is connected;
// a disconnected accessor client stays so until the next initModule; only
// stopModule drops the clients.
class DeliveryModel {
 public:
  // Follows a confirmed phase and checks what it promises right after it.
  void confirmed(Phase phase) {
    switch (phase) {
      case Phase::kInit:
        mRegisteredIsCurrent = false;
        mConnected = false;
        mDisconnected = false;
        mLongSubscribedIsCurrent = false;
        break;
      case Phase::kInfraRegister:
        mRegistered = true;
        mRegisteredIsCurrent = true;
        break;
      case Phase::kTerminate:
        mRegistered = false;
        break;
      case Phase::kConnect:
        mConnected = !mDisconnected;
        break;
      case Phase::kDisconnect:
        mConnected = false;
        mDisconnected = true;
        break;
      case Phase::kStop:
        mLongSubscribed.reset();
        break;
      default:
        break;
    }
    const auto server = IMorv::Connect()->GetColorCalibrationServer();
    EXPECT_EQ(server != nullptr, mRegistered) << "registered";
    EXPECT_EQ(Engine::instance().openSessionCount(), mConnected ? 1u : 0u) << "connected";
  }

  // Subscribes a client for this check and, once, one that stays until
  // stopModule drops it; publishes measurement `number` and expects it at
  // every client subscribed through the current registry while connected.
  void expectDelivery(int number) {
    std::shared_ptr<IILSMeasurementServer> server;
    const auto justSubscribed = std::make_shared<NumberedClient>();
    if (mRegistered) {
      server = zelk::testing::ilsMeasurementServer();
      ASSERT_TRUE(server);
      server->Subscribe(justSubscribed);
      if (!mLongSubscribed) {
        mLongSubscribed = std::make_shared<NumberedClient>();
        mLongSubscribedIsCurrent = mRegisteredIsCurrent;
        server->Subscribe(mLongSubscribed);
      }
    }
    const std::size_t longBefore = mLongSubscribed ? mLongSubscribed->received() : 0;
    Engine::instance().publish(numberedMeasurement(number));
    settleEngineAndActiveObjects();
    if (server) {
      EXPECT_EQ(justSubscribed->received(), mConnected && mRegisteredIsCurrent ? 1u : 0u)
          << "a client subscribed just now";
      server->Unsubscribe(justSubscribed);
    }
    if (mLongSubscribed) {
      EXPECT_EQ(mLongSubscribed->received(),
                longBefore + (mConnected && mLongSubscribedIsCurrent ? 1 : 0))
          << "a client subscribed earlier";
    }
  }

 private:
  bool mRegistered = false;
  // Whether the registered server is the one the last initModule made.
  bool mRegisteredIsCurrent = false;
  bool mConnected = false;
  bool mDisconnected = false;
  std::shared_ptr<NumberedClient> mLongSubscribed;
  bool mLongSubscribedIsCurrent = false;
};

// Random orders of the fourteen phases, repeated phases included, each on a
// freshly loaded module: nothing crashes, never is there more than one
// session, a phase that is confirmed has done what it promises, and no
// client subscribed through the current registry misses a measurement while
// the module is connected.
TEST(ModulePhaseOrderTest, AnyOrderConfirmsOnlyWhatHappened) {
  constexpr int kSequences = 60;
  constexpr int kSteps = 10;
  const auto threadsBefore = zelk::testing::baselineThreads();
  TraceCapture capture;
  std::minstd_rand random(20533);
  std::uniform_int_distribution<std::size_t> pick(0, qor::iface::vorel::kAllPhases.size() - 1);
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    LoadedModule module;
    DeliveryModel model;
    std::string order;
    bool initialised = false;
    for (int step = 0; step < kSteps; ++step) {
      const Phase phase = qor::iface::vorel::kAllPhases[pick(random)];
      order += std::string(phaseName(phase)) + " ";
      const bool confirmed = module.runToIdle(phase);
      SCOPED_TRACE(order);
      EXPECT_LE(Engine::instance().openSessionCount(), 1u);
      if (phase == Phase::kInit) {
        EXPECT_TRUE(confirmed);
        initialised = true;
      }
      if (phase == Phase::kInfraRegister || phase == Phase::kConnect) {
        EXPECT_TRUE(initialised || !confirmed) << "confirmed without the objects";
      }
      if (confirmed) {
        model.confirmed(phase);
      }
      model.expectDelivery(sequence * kSteps + step + 1);
    }
    // The engine must not keep the module's objects once it is unloaded.
    EXPECT_TRUE(module.runToIdle(Phase::kDisconnect)) << order;
    EXPECT_TRUE(module.runToIdle(Phase::kTerminate)) << order;
    module.unload();
    EXPECT_EQ(Engine::instance().openSessionCount(), 0u) << order;
    ASSERT_FALSE(HasFailure()) << order;
  }
  zelk::testing::expectNoThreadLeft(threadsBefore);
}

}  // namespace
