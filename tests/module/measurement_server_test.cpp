/*
 * Checks how clients subscribe to a Server and get results from its State registry, both bound to
 * one active object. Subscribe and Unsubscribe can be called on other threads and post a task; the
 * registry changes when that task runs. The tests therefore drain the active object before they
 * notify, and afterwards read the shared DeliveryLog, where a client's label shows up under the
 * sequence number of the result. Registry faults come back as fatal traces in the capture.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "active_object_runtime.h"
#include "measurement.h"
#include "recording_client.h"
#include "server.h"
#include "state.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::brulo::zelk::colorcalibration::Server;
using qor::brulo::zelk::colorcalibration::State;
using qor::iface::morv::IColorCalibrationServer;
using qor::iface::morv::IILSMeasurementServer;
using qor::iface::morv::IMorv;
using qor::iface::tesk::IActiveObject;
using qor::iface::tesk::IObjectFactory;
using zelk::testing::ActiveObjectBlocker;
using zelk::testing::DeliveryLog;
using zelk::testing::drainActiveObjects;
using zelk::testing::makeResult;
using zelk::testing::RecordingClient;
using zelk::testing::runOn;
using zelk::testing::TraceCapture;

// The module's measurement service as the Module sets it up: the registry,
// and the Server made on the active object with its ILS measurement server.
class MeasurementServerTest : public ::testing::Test {
 protected:
  MeasurementServerTest() {
    runOn(*mActive, [this] { mServer = std::make_shared<Server>(mActive, mState); });
  }

  ~MeasurementServerTest() override {
    // Termination runs on the active object, like construction. Tests that dropped the server
    // leave mServer null, and the one that terminates it itself makes this a second
    // vorel_terminate.
    runOn(*mActive, [this] {
      if (mServer) {
        mServer->vorel_terminate();
      }
    });
  }

  std::shared_ptr<RecordingClient> makeClient(const std::string& label,
                                              RecordingClient::OnResult onResult = {}) {
    return std::make_shared<RecordingClient>(label, mLog, std::move(onResult));
  }

  void notify(int sequence) {
    // The tests read the log straight after this call, so they depend on runOn returning only when
    // the task is done; the by-reference capture of sequence needs that too.
    runOn(*mActive, [&] { mState->notifyClients(makeResult(sequence)); });
  }

  std::shared_ptr<IActiveObject> mActive =
      IObjectFactory::GetObjectFactory()->createActiveObject("TEST_SERVER");
  std::shared_ptr<State> mState = std::make_shared<State>(mActive);
  std::shared_ptr<Server> mServer;
  std::shared_ptr<DeliveryLog> mLog = std::make_shared<DeliveryLog>();
  TraceCapture mCapture;
};

TEST_F(MeasurementServerTest, SubscribeThenUnsubscribeFromAnotherThreadBeforeEitherRuns) {
  const auto client = makeClient("A");
  const auto ils = mServer->GetILSMeasurementServer();
  ActiveObjectBlocker blocker(*mActive);
  // Joining while the object is still held shows that neither call waits for its task. The tasks
  // then run in posting order; an Unsubscribe that overtook the Subscribe would leave a "Client
  // wasn't subscribed!" report and a subscribed client.
  std::thread([&] {
    ils->Subscribe(client);
    ils->Unsubscribe(client);
  }).join();
  blocker.release();
  drainActiveObjects();
  notify(1);
  EXPECT_EQ(mLog->labelsOf(1), "");
  EXPECT_TRUE(mCapture.fatals().empty());
}

TEST_F(MeasurementServerTest, SubscriptionChecksHappenInTheRegistry) {
  const auto client = makeClient("A");
  const auto ils = mServer->GetILSMeasurementServer();
  ils->Subscribe(client);
  // Reported, yet kept: result 1 reaches the client twice, hence "AA". The single Unsubscribe
  // further down removes both entries, so result 2 reaches nobody.
  ils->Subscribe(client);
  ils->Unsubscribe(makeClient("B"));
  drainActiveObjects();
  notify(1);
  ils->Unsubscribe(client);
  drainActiveObjects();
  notify(2);

  EXPECT_EQ(mLog->labelsOf(1), "AA");
  EXPECT_EQ(mLog->labelsOf(2), "");
  EXPECT_EQ(mCapture.fatalMessages(),
            (std::vector<std::string>{"Client already subscribed!", "Client wasn't subscribed!"}));
}

// The client and the module both let go of the servers before the posted
// subscription runs; the task keeps what it needs alive.
TEST_F(MeasurementServerTest, ClientDroppingTheServerRightAfterSubscribeStaysSubscribed) {
  const auto client = makeClient("A");
  auto ils = mServer->GetILSMeasurementServer();
  const std::weak_ptr<IILSMeasurementServer> watched = ils;
  {
    ActiveObjectBlocker blocker(*mActive);
    ils->Subscribe(client);
    ils.reset();
    // Dropped on this thread, since a runOn would have to wait for the held object. From here on
    // the queued task alone keeps the ILS server alive, until it has run and watched expires.
    mServer.reset();
    EXPECT_FALSE(watched.expired());
  }
  drainActiveObjects();
  EXPECT_TRUE(watched.expired());
  notify(1);
  EXPECT_EQ(mLog->labelsOf(1), "A");
}

TEST_F(MeasurementServerTest, EveryCallGetsTheSameIlsServerAlsoAfterTheServerIsReleased) {
  const auto first = mServer->GetILSMeasurementServer();
  const auto second = mServer->GetILSMeasurementServer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);

  const std::weak_ptr<Server> released = mServer;
  runOn(*mActive, [this] { mServer.reset(); });
  // The ILS server holds no owning reference to the Server, otherwise first would keep it alive;
  // it still reaches the registry on its own.
  EXPECT_TRUE(released.expired());
  first->Subscribe(makeClient("A"));
  drainActiveObjects();
  notify(1);
  EXPECT_EQ(mLog->labelsOf(1), "A");
}

TEST_F(MeasurementServerTest, RegistrationPublishesTheServerUntilTermination) {
  const auto morv = IMorv::Connect();
  const IColorCalibrationServer* face = mServer.get();
  EXPECT_EQ(mServer->GetColorCalibrationServer().get(), face);
  EXPECT_EQ(morv->GetColorCalibrationServer(), nullptr);

  runOn(*mActive, [this] { mServer->vorel_infraRegister(); });
  EXPECT_EQ(morv->GetColorCalibrationServer().get(), face);
  EXPECT_EQ(mServer.use_count(), 2);  // this test's and the registration's

  runOn(*mActive, [this] { mServer->vorel_terminate(); });
  EXPECT_EQ(morv->GetColorCalibrationServer(), nullptr);
  EXPECT_EQ(mServer.use_count(), 1);
}

TEST_F(MeasurementServerTest, ServerThatNoSharedReferenceOwnsCannotHandOutItself) {
  runOn(*mActive, [this] {
    // Lives on the stack with no shared_ptr owning it, so asking for a shared reference to it
    // throws instead of returning a pointer that would dangle after the task.
    Server unowned(mActive, mState);
    EXPECT_THROW(unowned.GetColorCalibrationServer(), std::bad_weak_ptr);
    EXPECT_THROW(unowned.vorel_infraRegister(), std::bad_weak_ptr);
  });
}

// The copy is made while no task runs: a client asking while a task runs
// gets its answer only once that task has finished. The task runs until the
// client waits for it.
TEST_F(MeasurementServerTest, GetIlsServerOnAnotherThreadWaitsForTheRunningTask) {
  std::atomic<bool> taskRunning{true};
  std::atomic<bool> answeredWhileTaskRan{false};
  std::atomic<bool> clientWaited{false};
  std::promise<void> taskStarted;
  mActive->post([&] {
    taskStarted.set_value();
    // Keeps the task open until one thread is counted as waiting for the active object, so the
    // client is known to have asked during the task. If that does not happen, clientWaited stays
    // false and the test says so.
    clientWaited = zelk::testing::waitUntil(
        [&] { return qor::platform::tesk::waitingHolderCount(*mActive) == 1; });
    taskRunning = false;
  });
  // Without this the client could ask before the task starts and be answered at once.
  taskStarted.get_future().wait();
  std::thread client([&] {
    const auto ils = mServer->GetILSMeasurementServer();
    answeredWhileTaskRan = taskRunning.load();
    EXPECT_NE(ils, nullptr);
  });
  client.join();
  EXPECT_TRUE(clientWaited) << "the client never waited for the running task";
  EXPECT_FALSE(answeredWhileTaskRan);
}

TEST_F(MeasurementServerTest, GetIlsServerInsideAResultCallbackDoesNotDeadlock) {
  std::shared_ptr<IILSMeasurementServer> seenInCallback;
  const auto ils = mServer->GetILSMeasurementServer();
  // The callback runs on the active object itself, the very thing GetILSMeasurementServer waits
  // for on other threads; waiting here would mean waiting for its own task to end.
  ils->Subscribe(
      makeClient("A", [&](const auto&) { seenInCallback = mServer->GetILSMeasurementServer(); }));
  mActive->post([state = mState] { state->notifyClients(makeResult(1)); });
  drainActiveObjects();
  EXPECT_EQ(seenInCallback, ils);
}

// Clients on many threads find the registered server, ask it for the ILS
// measurement server while results are being delivered, and subscribe.
TEST_F(MeasurementServerTest, ManyThreadsSubscribingAtOnceAllEndUpInTheOneRegistry) {
  constexpr int kThreads = 8;
  constexpr int kClientsEach = 25;
  runOn(*mActive, [this] { mServer->vorel_infraRegister(); });

  // One notification at a time, so that deliveries go on without piling up.
  std::atomic<bool> subscribing{true};
  std::atomic<bool> delivering{false};
  std::thread notifier([&] {
    for (int sequence = 1; subscribing; ++sequence) {
      // Set before the post: set after it, it could overwrite the false of a task that has already
      // run, and the loop below would spin for good.
      delivering = true;
      mActive->post([&, sequence] {
        mState->notifyClients(makeResult(sequence));
        delivering = false;
      });
      while (delivering) {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::shared_ptr<IILSMeasurementServer>> seen(kThreads * kClientsEach);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int index = 0; index < kClientsEach; ++index) {
        auto ils = IMorv::Connect()->GetColorCalibrationServer()->GetILSMeasurementServer();
        ils->Subscribe(makeClient("c"));
        // Each thread writes its own slots of a vector sized beforehand, so no lock is needed:
        // thread 3, index 4 writes slot 79.
        seen[thread * kClientsEach + index] = std::move(ils);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  subscribing = false;
  notifier.join();
  drainActiveObjects();

  EXPECT_EQ(std::set<std::shared_ptr<IILSMeasurementServer>>(seen.begin(), seen.end()).size(), 1u);
  // The notifier counts up from 1, so -1 marks only this last delivery.
  constexpr int kFinal = -1;
  notify(kFinal);
  // Counts clients, not deliveries: 8 * 25 = 200 distinct addresses mean that no subscription was
  // lost.
  std::set<const void*> reached;
  for (const auto& delivery : mLog->deliveries()) {
    if (delivery.sequence == kFinal) {
      reached.insert(delivery.client);
    }
  }
  EXPECT_EQ(reached.size(), static_cast<std::size_t>(kThreads * kClientsEach));
  EXPECT_TRUE(mCapture.fatals().empty());
}

}  // namespace
