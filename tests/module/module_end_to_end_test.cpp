// The module's whole job, as a controller runs it: the built library loaded
// with the operating system's loader and driven through all fourteen phases,
// clients subscribed through the measurement interface, the simulated engine
// publishing measurements and component-state updates.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.h"
#include "engine_message_catalog.h"
#include "measurement.h"
#include "module_host.h"
#include "module_test_support.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::iface::morv::IMorv;
using qor::iface::vorel::Phase;
using qor::platform::tolvik::Engine;
using zelk::host::ModuleHost;
using zelk::simulator::componentStateMessage;
using zelk::simulator::inlineColorSensorMessage;
using zelk::simulator::kPrinterStateRequestId;
using zelk::simulator::printerStateReply;
using zelk::testing::CollectingClient;
using zelk::testing::ErrorReportLog;
using zelk::testing::expectedValues;
using zelk::testing::fourSensors;
using zelk::testing::sameValues;
using zelk::testing::SensorNumbers;

constexpr auto kTimeout = std::chrono::seconds(10);
constexpr int kReason = zelk::testing::kWatchedReason;

// One published measurement: its flags and, when valid, its sensors.
struct Measurement {
  bool dataNotValid;
  bool firstOfJob;
  bool lastOfJob;
  std::vector<SensorNumbers> sensors;
};

void publish(const std::vector<Measurement>& measurements) {
  for (const auto& measurement : measurements) {
    Engine::instance().publish(inlineColorSensorMessage(
        {measurement.dataNotValid, measurement.firstOfJob, measurement.lastOfJob},
        measurement.sensors));
  }
  // Waits once after the whole list, so messages can queue up behind one another and callers can
  // check the results right after.
  zelk::testing::settleEngineAndActiveObjects();
}

void expectReceived(const CollectingClient& client, const std::vector<Measurement>& published) {
  const auto results = client.results();
  // Ends this helper only; the caller goes on. It keeps the loop from indexing past either list.
  ASSERT_EQ(results.size(), published.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].getDataIsOk(), !published[i].dataNotValid) << "result " << i;
    EXPECT_EQ(results[i].getIsFirstMeasurementOfJob(), published[i].firstOfJob) << "result " << i;
    EXPECT_EQ(results[i].getIsLastMeasurementOfJob(), published[i].lastOfJob) << "result " << i;
    for (int sensor = 1; sensor <= 4; ++sensor) {
      // An invalid measurement is published with no sensors, so sensors[sensor - 1] may only be
      // evaluated for a valid one; its expected list is empty for all four sensors. Clients number
      // the sensors from 1, the list from 0.
      const auto expected = published[i].dataNotValid
                                ? std::vector<qor::iface::morv::Lab>{}
                                : expectedValues(published[i].sensors[sensor - 1]);
      EXPECT_TRUE(sameValues(results[i].getSensorData(sensor), expected))
          << "result " << i << ", sensor " << sensor;
    }
  }
}

// 25 reasons, the watched one beyond the 20 that a notification carries.
std::vector<int> longReasonList() {
  std::vector<int> reasons;
  for (int i = 0; i < 25; ++i) {
    // Index 22 is the 23rd reason; the others run from 0x1000 to 0x1018, leaving out the value for
    // 22.
    reasons.push_back(i == 22 ? kReason : 0x1000 + i);
  }
  return reasons;
}

TEST(ModuleEndToEndTest, LoadedModuleDeliversMeasurementsReportsTheReasonAndUnloadsCleanly) {
  // Taken before the library is loaded, so that threads left after the unload stand out; without a
  // baseline the count check at the end is skipped.
  const auto threadsBefore = zelk::testing::baselineThreadCount();
  zelk::testing::TraceCapture capture;
  ErrorReportLog errors;
  // Answers a printer state request with the complete list of 25 reasons, which a notification
  // cannot carry.
  Engine::instance().setRequestHandler(kPrinterStateRequestId, [](qor::iface::tolvik::IMessage&) {
    return printerStateReply(3, 4, longReasonList());
  });

  std::string error;
  auto host = ModuleHost::Load(ZELK_MODULE_LIBRARY, "ZELK_COLORCALIBRATION", error);
  ASSERT_TRUE(host) << error;
  auto first = std::make_shared<CollectingClient>();
  auto second = std::make_shared<CollectingClient>();
  // Covers arrays of 16, 19 and 23 values, an invalid measurement without sensors, and the first
  // and last flags in one run.
  const std::vector<Measurement> job = {
      {false, true, false, fourSensors(16)},
      {false, false, false, fourSensors(19)},
      {true, false, false, {}},
      {false, false, true, fourSensors(23)},
  };

  for (const auto phase : qor::iface::vorel::kAllPhases) {
    ASSERT_TRUE(host->runPhase(phase, kTimeout)) << qor::iface::vorel::phaseName(phase);
    // The server can be looked up once this phase has registered it, and subscribing here puts
    // both clients in place before the engine publishes in the start phase. The local server
    // pointer ends with this block, so it does not reach past the unload.
    if (phase == Phase::kInfraRegister) {
      auto server = IMorv::Connect()->GetColorCalibrationServer();
      ASSERT_TRUE(server);
      server->GetILSMeasurementServer()->Subscribe(first);
      server->GetILSMeasurementServer()->Subscribe(second);
    } else if (phase == Phase::kConnect) {
      EXPECT_EQ(Engine::instance().openSessionCount(), 1u);
    } else if (phase == Phase::kStart) {
      publish(job);
      // Two reports are expected from these four updates. The first names the watched reason; the
      // second does too, but with 600 instead of 601; the third has other reasons. The last has it
      // at index 22, past what a notification carries, so finding it takes the full list from the
      // request handler.
      Engine::instance().publish(componentStateMessage(601, 1, 2, {7, kReason}));
      Engine::instance().publish(componentStateMessage(600, 1, 2, {kReason}));
      Engine::instance().publish(componentStateMessage(601, 1, 2, {7, 8}));
      Engine::instance().publish(componentStateMessage(601, 1, 2, longReasonList()));
      zelk::testing::settleEngineAndActiveObjects();
      expectReceived(*first, job);
      expectReceived(*second, job);
      EXPECT_EQ(errors.reports().size(), 2u);
    } else if (phase == Phase::kStop) {
      // Published again to show that a stopped module passes nothing on; the results checked after
      // the loop must still be those of one job.
      publish(job);
    } else if (phase == Phase::kDisconnect) {
      EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
      publish(job);
    } else if (phase == Phase::kTerminate) {
      EXPECT_EQ(IMorv::Connect()->GetColorCalibrationServer(), nullptr);
    }
  }

  // Nothing reached the clients after stopModule, nor after disconnectModule.
  expectReceived(*first, job);
  expectReceived(*second, job);
  for (const auto& report : errors.reports()) {
    EXPECT_EQ(report.serverName, "ColorCalibrationServer");
    EXPECT_EQ(static_cast<int>(report.error.getType()), 2);
    EXPECT_EQ(report.error.getMri(), "/controller");
    EXPECT_EQ(report.error.getCode(), "11592");
  }
  EXPECT_EQ(errors.reports().size(), 2u);
  EXPECT_THAT(capture.fatals(), ::testing::IsEmpty());

  host->unload();
  // Removed only after the unload, so that a request from the module still finds its handler.
  Engine::instance().setRequestHandler(kPrinterStateRequestId, nullptr);
  if (threadsBefore) {
    EXPECT_TRUE(zelk::testing::waitForThreadCountAtMost(*threadsBefore));
  }
  EXPECT_TRUE(zelk::testing::waitForNoModuleThread()) << zelk::testing::moduleThreadsAlive();
}

}  // namespace
