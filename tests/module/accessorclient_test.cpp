// The color calibration accessor client: its two event handlers, its
// connection to the accessor service, and its lifetime against events.
#include "accessorclient.h"

#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessor_mocks.h"
#include "engine.h"
#include "engine_message_catalog.h"
#include "fake_ils_message.h"
#include "module_test_support.h"
#include "state.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient;
using qor::brulo::zelk::colorcalibration::State;
using qor::iface::tesk::IActiveObject;
using qor::platform::tolvik::Engine;
using ::testing::_;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::SaveArg;
using zelk::simulator::bigEndianBytes;
using zelk::simulator::kComponentStateMessageId;
using zelk::simulator::kInlineColorSensorMessageId;
using zelk::testing::CollectingClient;
using zelk::testing::ErrorReportLog;
using zelk::testing::expectedValues;
using zelk::testing::FakeIlsMessage;
using zelk::testing::MockAccessor;
using zelk::testing::MockSession;
using zelk::testing::ResultLog;
using zelk::testing::runOn;
using zelk::testing::sameValues;
using zelk::testing::sensorNumbers;
using zelk::testing::SensorNumbers;
using zelk::testing::TraceCapture;

namespace simulator = zelk::simulator;
namespace tolvik = qor::iface::tolvik;

constexpr int kReason = zelk::testing::kWatchedReason;
constexpr char kGuard[] = "This call must be scheduled in tesk thread!";
constexpr char kInlineColorSensorFunction[] =
    "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::"
    "onAccessorEvent_ac_cm_notify_inline_color_sensor_value";

// A client registry that only records what it is asked to deliver.
class RecordingState final : public qor::brulo::zelk::colorcalibration::IState {
 public:
  void vorel_infraRegister() override {}
  void vorel_stop() override {}
  void addClient(std::shared_ptr<qor::iface::morv::IILSMeasurementClient>) override {}
  void removeClient(std::shared_ptr<qor::iface::morv::IILSMeasurementClient>) override {}
  void notifyClients(qor::iface::morv::ILSMeasurementResult result) override { mLog.add(result); }

  std::vector<qor::iface::morv::ILSMeasurementResult> results() const { return mLog.items(); }

 private:
  ResultLog mLog;
};

// A fake message with all four sensors' arrays (16 numbers each) and, in the
// fields between the sensors, arrays that must never be read.
std::shared_ptr<FakeIlsMessage> fourSensorMessage(bool f0,
                                                  bool f1,
                                                  bool f2,
                                                  int id = kInlineColorSensorMessageId) {
  auto message = std::make_shared<FakeIlsMessage>(id);
  message->setBool(0, f0);
  message->setBool(1, f1);
  message->setBool(2, f2);
  // The simulator counts sensors from 0 and the numbers from 1: index 0 fills the fields of sensor
  // 1, index 3 those of sensor 4.
  for (int sensor = 0; sensor < simulator::kSensorCount; ++sensor) {
    const SensorNumbers numbers = sensorNumbers(sensor + 1, 16);
    const simulator::SensorFields fields = simulator::sensorFields(sensor);
    message->setBytes(fields.lightness, bigEndianBytes(numbers.lightness));
    message->setBytes(fields.a, bigEndianBytes(numbers.a));
    message->setBytes(fields.b, bigEndianBytes(numbers.b));
    // The field right after a sensor's b array holds sixteen 0xffff values. A handler that ran
    // past the b field would read it, and the field would then turn up in fieldsRead.
    message->setBytes(fields.b + 1, bigEndianBytes(std::vector<std::uint16_t>(16, 0xffff)));
  }
  return message;
}

// The complete set of fields that may be read when the data is flagged as not valid.
const std::set<int> kFlagFields{simulator::kDataNotValidField, simulator::kFirstOfJobField,
                                simulator::kLastOfJobField};

// The flags and each sensor's three arrays: what the handler reads of valid data.
std::set<int> flagAndArrayFields() {
  std::set<int> fields = kFlagFields;
  for (int sensor = 0; sensor < simulator::kSensorCount; ++sensor) {
    const simulator::SensorFields arrays = simulator::sensorFields(sensor);
    fields.insert({arrays.lightness, arrays.a, arrays.b});
  }
  return fields;
}

// Runs the client against a RecordingState, so a test sees what the handlers deliver without a
// real registry. The handlers are called directly here, with no session or subscription involved.
class AccessorClientTest : public ::testing::Test {
 protected:
  // The client is created on its active object and, in TearDown, destroyed there too, because its
  // confined data may be used only on that thread.
  void SetUp() override {
    runOn(*mActive,
          [&] { mClient = std::make_shared<ColorCalibrationAccessorClient>(mActive, mState); });
  }

  void TearDown() override {
    // Does nothing when a test has already destroyed the client itself.
    runOn(*mActive, [&] { mClient.reset(); });
  }

  // Returns only after the handler has run, so a test may read mState right away without draining
  // the active object.
  void handle(std::shared_ptr<tolvik::IMessage> message) {
    runOn(*mActive,
          [&] { mClient->onAccessorEvent_ac_cm_notify_inline_color_sensor_value(message); });
  }

  void handleComponentState(int component, int first, int second, std::vector<int> reasons) {
    runOn(*mActive, [&] {
      mClient->onAccessorEvent_ac_cm_notify_component_state_2(component, first, second, reasons);
    });
  }

  std::shared_ptr<IActiveObject> mActive =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("TEST_ACCESSOR");
  std::shared_ptr<RecordingState> mState = std::make_shared<RecordingState>();
  std::shared_ptr<ColorCalibrationAccessorClient> mClient;
  TraceCapture mCapture;
};

TEST_F(AccessorClientTest, EachSensorComesFromItsOwnThreeFieldsAndTheFieldsBetweenAreNotRead) {
  auto message = fourSensorMessage(false, false, false);
  handle(message);
  const auto results = mState->results();
  ASSERT_EQ(results.size(), 1u);
  for (int sensor = 1; sensor <= 4; ++sensor) {
    EXPECT_TRUE(
        sameValues(results[0].getSensorData(sensor), expectedValues(sensorNumbers(sensor, 16))))
        << "sensor " << sensor;
  }
  // Comparing whole sets catches both kinds of error: a missing field means a sensor was skipped,
  // an extra one means that a filler array or another field was touched.
  EXPECT_EQ(message->fieldsRead(), flagAndArrayFields());
  EXPECT_TRUE(mCapture.fatals().empty());
}

// The flags as the message carries them. The first is the opposite of what the result offers:
// dataNotValid true must give getDataIsOk false.
struct FlagCase {
  bool dataNotValid;
  bool firstOfJob;
  bool lastOfJob;
};

TEST_F(AccessorClientTest, FlagsAreDeliveredWithDataOkNegatedAndInvalidDataReadsNoArray) {
  // Both validity values appear with first and last each set and unset. For {true, true, false}
  // the result is not ok, is the first of its job, is not the last, and has no values for any
  // sensor.
  const FlagCase kCases[] = {
      {true, true, false}, {true, false, true}, {false, true, false}, {false, false, true}};
  for (const auto& flags : kCases) {
    // The arrays are filled in even when the data is flagged as not valid, so empty sensor data in
    // the result shows that the handler left them alone, not that there was nothing to read.
    auto message = fourSensorMessage(flags.dataNotValid, flags.firstOfJob, flags.lastOfJob);
    handle(message);
    // Results pile up in mState over the loop, so the last one belongs to the message just
    // handled.
    const auto result = mState->results().back();
    EXPECT_EQ(result.getDataIsOk(), !flags.dataNotValid);
    EXPECT_EQ(result.getIsFirstMeasurementOfJob(), flags.firstOfJob);
    EXPECT_EQ(result.getIsLastMeasurementOfJob(), flags.lastOfJob);
    const std::size_t valueCount = flags.dataNotValid ? 0 : 16;
    for (int sensor = 1; sensor <= 4; ++sensor) {
      EXPECT_EQ(result.getSensorData(sensor).size(), valueCount);
    }
    if (flags.dataNotValid) {
      EXPECT_EQ(message->fieldsRead(), kFlagFields);
    }
  }
  // Invalid measurements are delivered as well: four messages make four results.
  EXPECT_EQ(mState->results().size(), std::size(kCases));
}

TEST_F(AccessorClientTest, MessageWithAnotherIdIsReportedOnceAndHandledAllTheSame) {
  // Only the id is wrong; the fields are laid out as for a sensor message. The handler can
  // therefore report the id and still build a complete result from them.
  handle(fourSensorMessage(false, true, true, kComponentStateMessageId));
  const auto fatals = mCapture.fatals();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(fatals[0].message, "Unexpected accessor event_message");
  EXPECT_EQ(fatals[0].function, kInlineColorSensorFunction);
  EXPECT_EQ(fatals[0].file, "colorcalibration/k217/lib/src/accessorclient.cpp");
  const auto results = mState->results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].getDataIsOk());
  EXPECT_EQ(results[0].getSensorData(4).size(), 16u);
}

TEST_F(AccessorClientTest, WithTheRealRegistryAResultIsBuiltWithoutClientsAndReachesThemLater) {
  auto state = std::make_shared<State>(mActive);
  std::shared_ptr<ColorCalibrationAccessorClient> client;
  auto recorder = std::make_shared<CollectingClient>();
  runOn(*mActive, [&] {
    client = std::make_shared<ColorCalibrationAccessorClient>(mActive, state);
    // Nobody is subscribed yet, so this valid result reaches no one and must not be kept for later
    // clients.
    client->onAccessorEvent_ac_cm_notify_inline_color_sensor_value(
        fourSensorMessage(false, false, false));
    state->addClient(recorder);
    // Flagged as not valid to tell it from the first message: the recorder's single result must be
    // the one that is not ok.
    client->onAccessorEvent_ac_cm_notify_inline_color_sensor_value(
        fourSensorMessage(true, false, false));
    // Reset inside the task, so that the client is destroyed on its active object and not when the
    // test body ends.
    client.reset();
  });
  ASSERT_EQ(recorder->results().size(), 1u);
  EXPECT_FALSE(recorder->results()[0].getDataIsOk());
  EXPECT_TRUE(mCapture.fatals().empty());
}

TEST_F(AccessorClientTest, HandlersCalledOffTheActiveObjectReportTheGuardAndDoTheirWork) {
  ErrorReportLog errors;
  // Both handlers are called on the test's own thread. Each reports the guard once, which makes
  // two, and then carries on: one result is delivered and one error is filed.
  mClient->onAccessorEvent_ac_cm_notify_inline_color_sensor_value(
      fourSensorMessage(true, false, false));
  mClient->onAccessorEvent_ac_cm_notify_component_state_2(601, 0, 0, {kReason});
  EXPECT_EQ(mCapture.fatalCount(kGuard), 2);
  EXPECT_EQ(mState->results().size(), 1u);
  EXPECT_EQ(errors.reports().size(), 1u);
}

// One update and the number of error reports it must cause; what names the case in failure
// messages.
struct ComponentStateCase {
  const char* what;
  int component;
  int firstState;
  int secondState;
  std::vector<int> reasons;
  std::size_t reports;
};

// A report needs both component 601 and the watched reason somewhere in the list. The list {5,
// kReason, kReason} gives one report, not two, while {5, kReason + 1, 0} gives none, and neither
// does the right reason from component 600.
TEST_F(AccessorClientTest, TheWatchedReasonOfComponent601IsFiledOncePerUpdate) {
  const ComponentStateCase kCases[] = {
      {"reason twice", 601, 1, 2, {5, kReason, kReason}, 1},
      {"empty list", 601, 1, 2, {}, 0},
      {"other reasons", 601, 1, 2, {5, kReason + 1, 0}, 0},
      {"other component", 600, 1, 2, {kReason}, 0},
      {"state values play no part", 601, -7, 123456, {kReason}, 1},
  };
  for (const auto& update : kCases) {
    SCOPED_TRACE(update.what);
    // A new log for each case, so that counts don't carry over from the case before.
    ErrorReportLog errors;
    handleComponentState(update.component, update.firstState, update.secondState, update.reasons);
    const auto reports = errors.reports();
    EXPECT_EQ(reports.size(), update.reports);
    // For cases that expect no report this loop has nothing to check; the size check above covers
    // them.
    for (const auto& report : reports) {
      EXPECT_EQ(report.serverName, "ColorCalibrationServer");
      EXPECT_EQ(static_cast<int>(report.error.getType()), 2);
      EXPECT_EQ(report.error.getMri(), "/controller");
      EXPECT_EQ(report.error.getCode(), "11592");
    }
  }
  EXPECT_TRUE(mCapture.fatals().empty());
}

// Repeats are merged within one update's reason list but not between updates: two identical
// updates give two reports.
TEST_F(AccessorClientTest, EveryQualifyingUpdateIsFiledAgain) {
  ErrorReportLog errors;
  handleComponentState(601, 0, 0, {kReason});
  handleComponentState(601, 0, 0, {kReason});
  EXPECT_EQ(errors.reports().size(), 2u);
}

// Connects mClient through mock accessor interfaces installed in the engine.
class AccessorClientConnectionTest : public AccessorClientTest {
 protected:
  // The base class creates the client before the mock factory is installed, which is early enough
  // because the accessor is first needed in vorel_connect. The factory captures this, so it must
  // not outlive the fixture.
  void SetUp() override {
    AccessorClientTest::SetUp();
    mPreviousFactory = Engine::instance().setAccessorFactory([this] { return mAccessor; });
  }

  // The order matters: a client that is still connected closes its session while it is destroyed,
  // so it goes first, with the mocks still in place. Only then does the engine get its previous
  // factory back.
  void TearDown() override {
    AccessorClientTest::TearDown();
    Engine::instance().setAccessorFactory(mPreviousFactory);
  }

  void connect() {
    runOn(*mActive, [&] { mClient->vorel_connect(); });
  }

  void disconnect() {
    runOn(*mActive, [&] { mClient->vorel_disconnect(); });
  }

  // Expects one connection, its calls in order, and keeps its event clients.
  void expectConnection() {
    // Puts the three expectations below into one sequence: open, subscribe to measurements,
    // subscribe to component states. A test must call this before connect, since expectations have
    // to be set before the calls they describe.
    InSequence inOrder;
    EXPECT_CALL(*mAccessor, OpenSession(_, "ZELK_COLORCALIBRATION")).WillOnce(Return(mSession));
    EXPECT_CALL(*mSession, SubscribeEvent(kInlineColorSensorMessageId, _))
        .WillOnce(SaveArg<1>(&mMeasurementEvents));
    EXPECT_CALL(*mSession, SubscribeEvent(kComponentStateMessageId, _))
        .WillOnce(SaveArg<1>(&mComponentEvents));
  }

  std::shared_ptr<MockAccessor> mAccessor = std::make_shared<MockAccessor>();
  std::shared_ptr<MockSession> mSession = std::make_shared<MockSession>();
  std::shared_ptr<tolvik::IEventClient> mMeasurementEvents;
  std::shared_ptr<tolvik::IEventClient> mComponentEvents;
  Engine::AccessorFactory mPreviousFactory;
};

TEST_F(AccessorClientConnectionTest, ConnectOpensTheSessionThenSubscribesMeasurementsThenStates) {
  expectConnection();
  connect();
  // The pointers are used below, so the test stops here if a subscription never took place.
  ASSERT_TRUE(mMeasurementEvents && mComponentEvents);

  ErrorReportLog errors;
  // Called on the test's thread, yet no guard may be reported at the end: the event client passes
  // the event on to the active object. That is why the active object is drained before the results
  // are read.
  mMeasurementEvents->eventReceived(fourSensorMessage(false, false, false));
  auto update = simulator::componentStateMessage(601, 0, 0, {kReason});
  mComponentEvents->eventReceived(update);
  zelk::testing::drainActiveObjects();
  EXPECT_EQ(mState->results().size(), 1u);
  EXPECT_EQ(errors.reports().size(), 1u);

  // The expectation comes before disconnect, which is the call that must close the session.
  EXPECT_CALL(*mSession, Close()).Times(1);
  disconnect();
  EXPECT_TRUE(mCapture.fatals().empty());
}

// A client object serves one connection and can't be connected again after disconnect. The earlier
// expectations allow one call each, so a second OpenSession, SubscribeEvent or Close would exceed
// them and fail the test.
TEST_F(AccessorClientConnectionTest, AfterDisconnectFurtherCallsReportAndTouchNothing) {
  expectConnection();
  connect();
  EXPECT_CALL(*mSession, Close()).Times(1);
  disconnect();
  // No further OpenSession, SubscribeEvent or Close may happen.
  connect();
  disconnect();
  // The first message comes from the second connect, the other from the second disconnect.
  EXPECT_EQ(mCapture.fatalMessages(),
            (std::vector<std::string>{"Already disconnected: a client serves one connection",
                                      "Already disconnected"}));
}

TEST_F(AccessorClientConnectionTest, ConnectingTwiceReportsAndKeepsTheOneSession) {
  expectConnection();
  connect();
  // Must report and return before it reaches the accessor, since expectConnection allows a single
  // OpenSession. The one Close expected below then shows that the first session is still the
  // client's.
  connect();
  EXPECT_EQ(mCapture.fatalMessages(), std::vector<std::string>{"Already connected"});
  EXPECT_CALL(*mSession, Close()).Times(1);
  disconnect();
}

TEST_F(AccessorClientConnectionTest, DestroyedWhileConnectedItClosesTheSessionAndEventsAreDropped) {
  expectConnection();
  connect();
  EXPECT_CALL(*mSession, Close()).Times(1);
  ErrorReportLog errors;

  // Events already queued behind the task that destroys the client.
  std::promise<void> release;
  // This task holds up the active object until release is set, so both events below are certain to
  // queue behind the destruction of the client. The future is shared because a plain one can't be
  // copied, and neither could the lambda holding it.
  mActive->post([&, released = release.get_future().share()] {
    released.wait();
    mClient.reset();
  });
  mMeasurementEvents->eventReceived(fourSensorMessage(false, false, false));
  mComponentEvents->eventReceived(simulator::componentStateMessage(601, 0, 0, {kReason}));
  // Must come before the drain, which would otherwise wait for a task that is itself waiting.
  release.set_value();
  // Runs the blocked task and then the two events. The verification that follows thus shows that
  // Close was called during this destruction and not later in TearDown.
  zelk::testing::drainActiveObjects();
  ::testing::Mock::VerifyAndClearExpectations(mSession.get());

  // Events that the library would still deliver afterwards.
  mMeasurementEvents->eventReceived(fourSensorMessage(false, false, false));
  // The event clients outlive the client, as mMeasurementEvents still holds one, so a late event
  // must also find the client gone and end quietly.
  zelk::testing::drainActiveObjects();

  EXPECT_TRUE(mState->results().empty());
  EXPECT_TRUE(errors.reports().empty());
  EXPECT_TRUE(mCapture.fatals().empty());
}

TEST_F(AccessorClientConnectionTest, DestroyedOffTheActiveObjectEventsAreStillDropped) {
  expectConnection();
  connect();
  // Off its thread the client cannot use its confined data to close.
  EXPECT_CALL(*mSession, Close()).Times(0);
  // Destroys the client on the test's thread. The session is left without a Close, but the event
  // sent next must still be dropped without a result or a report.
  mClient.reset();
  mMeasurementEvents->eventReceived(fourSensorMessage(false, false, false));
  zelk::testing::drainActiveObjects();
  EXPECT_TRUE(mState->results().empty());
  EXPECT_TRUE(mCapture.fatals().empty());
}

}  // namespace
