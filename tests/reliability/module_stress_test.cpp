// The loaded module under load: many clients subscribing and unsubscribing
// while the engine publishes from its own threads, teardown while the engine
// publishes at full rate, and loading and unloading over and over.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "active_object_runtime.h"
#include "engine.h"
#include "engine_message_catalog.h"
#include "module_test_support.h"
#include "reliability_support.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::iface::morv::IILSMeasurementServer;
using qor::iface::vorel::Phase;
using qor::platform::tolvik::Engine;
using ::testing::IsEmpty;
using zelk::simulator::componentStateMessage;
using zelk::testing::ErrorReportLog;
using zelk::testing::kLoadScale;
using zelk::testing::kWatchedReason;
using zelk::testing::LoadedModule;
using zelk::testing::NumberedClient;
using zelk::testing::numberedMeasurement;
using zelk::testing::PrinterStateAnswer;

constexpr int kClientThreads = 8;

// 25 reasons: a notification of 601 with them takes the request path.
std::vector<int> longReasons() {
  std::vector<int> reasons;
  for (int i = 0; i < 25; ++i) {
    reasons.push_back(0x1000 + i);
  }
  return reasons;
}

// A component-state update that the engine publishes, and whether the
// module must report it (the printer state answered to requests always
// lists the watched reason).
struct StateUpdate {
  int component;
  std::vector<int> reasons;
  bool qualifies;
};

// Updates delivered as they are: with and without the watched reason, of
// the watched component and another.
const std::vector<StateUpdate> kDirectUpdates = {
    {601, {7, kWatchedReason}, true},
    {601, {7, 8}, false},
    {600, {kWatchedReason}, false},
    {601, {}, false},
};

// An update of 601 with more reasons than a notification carries, which the
// module answers with a printer-state request.
const StateUpdate kRequestedUpdate = {601, longReasons(), true};

// The printer state that the engine answers to requests: the long list and
// the watched reason.
std::vector<int> printerStateReasons() {
  auto reasons = longReasons();
  reasons.push_back(kWatchedReason);
  return reasons;
}

// Publishes `count` updates, taking `updates` in turn; returns how many
// qualify.
int publishStateUpdates(int count, const std::vector<StateUpdate>& updates) {
  int qualifying = 0;
  for (int i = 0; i < count; ++i) {
    const StateUpdate& update = updates[static_cast<std::size_t>(i) % updates.size()];
    Engine::instance().publish(componentStateMessage(update.component, 1, 2, update.reasons));
    qualifying += update.qualifies ? 1 : 0;
  }
  return qualifying;
}

// The direct updates and the requested one.
std::vector<StateUpdate> allUpdates() {
  auto updates = kDirectUpdates;
  updates.push_back(kRequestedUpdate);
  return updates;
}

// One client thread: subscribes a fresh client object, stays a random while,
// unsubscribes it, and again, asking the measurement interface for the ILS
// measurement server every time. Its windows are checked afterwards.
struct ChurningClient {
  void run(unsigned seed, const std::atomic<bool>& publishing) {
    std::minstd_rand random(seed);
    while (publishing) {
      auto server = zelk::testing::ilsMeasurementServer();
      if (!server) {
        return;
      }
      servers.push_back(server.get());
      auto window = std::make_shared<NumberedClient>();
      server->Subscribe(window);
      std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 1000));
      server->Unsubscribe(window);
      windows.push_back(std::move(window));
      if (random() % 4 == 0) {
        std::this_thread::yield();
      }
    }
  }

  std::vector<const IILSMeasurementServer*> servers;
  std::vector<std::shared_ptr<NumberedClient>> windows;
};

// Each number is the one before plus one: none missing, none repeated.
bool isConsecutive(const std::vector<int>& numbers) {
  return std::adjacent_find(numbers.begin(), numbers.end(), [](int before, int next) {
           return next != before + 1;
         }) == numbers.end();
}

// A subscription receives every number from its first to its last; one that
// the same thread made later receives only later numbers, since its
// subscription ran after the earlier one's removal.
void expectWindowsAreGaplessAndInOrder(const ChurningClient& client, int thread) {
  int previousLast = 0;
  for (std::size_t w = 0; w < client.windows.size(); ++w) {
    const auto numbers = client.windows[w]->numbers();
    EXPECT_EQ(client.windows[w]->corrupted(), 0) << "thread " << thread << ", window " << w;
    if (numbers.empty()) {
      continue;
    }
    EXPECT_GT(numbers.front(), previousLast) << "thread " << thread << ", window " << w;
    EXPECT_TRUE(isConsecutive(numbers))
        << "thread " << thread << ", window " << w << " has a gap or a repeat";
    previousLast = numbers.back();
  }
}

// Publishes measurements numbered from `first` to `last`, keeping at most
// `window` of them ahead of what `pacer` has received.
void publishNumbered(int first, int last, const NumberedClient& pacer, int window) {
  for (int number = first; number <= last; ++number) {
    while (number - pacer.last() > window) {
      std::this_thread::yield();
    }
    Engine::instance().publish(numberedMeasurement(number));
  }
}

TEST(ModuleStressTest, EightClientsChurnWhileTheEnginePublishesNumberedMeasurements) {
  const int measurements = 100'000 / kLoadScale;
  const int updates = 5'000 / kLoadScale;
  zelk::testing::TraceCapture capture;
  ErrorReportLog errors;
  const PrinterStateAnswer answer(printerStateReasons());
  LoadedModule module;
  const auto pacer = std::make_shared<NumberedClient>();
  module.startWith({pacer});

  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> publishing{true};
  std::vector<ChurningClient> clients(kClientThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClientThreads; ++i) {
    threads.emplace_back([&, i] { clients[i].run(1000u + i, publishing); });
  }
  int qualifying = 0;
  std::thread stateUpdater([&] { qualifying = publishStateUpdates(updates, allUpdates()); });
  publishNumbered(1, measurements, *pacer, 2000);
  stateUpdater.join();
  zelk::testing::settleEngineAndActiveObjects();
  publishing = false;
  for (auto& thread : threads) {
    thread.join();
  }
  zelk::testing::settleEngineAndActiveObjects();
  const auto elapsed = std::chrono::steady_clock::now() - started;

  // Every client has unsubscribed: later measurements reach only the pacer.
  publishNumbered(measurements + 1, measurements + 10, *pacer, 2000);
  zelk::testing::settleEngineAndActiveObjects();

  const auto all = pacer->numbers();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(measurements + 10));
  EXPECT_EQ(pacer->corrupted(), 0);
  EXPECT_EQ(all.front(), 1);
  EXPECT_TRUE(isConsecutive(all));
  std::size_t windows = 0;
  for (int i = 0; i < kClientThreads; ++i) {
    expectWindowsAreGaplessAndInOrder(clients[i], i);
    EXPECT_FALSE(clients[i].windows.empty());
    for (const auto& window : clients[i].windows) {
      EXPECT_TRUE(window->numbers().empty() || window->numbers().back() <= measurements);
    }
    EXPECT_EQ(
        std::count(clients[i].servers.begin(), clients[i].servers.end(), clients[0].servers[0]),
        static_cast<long>(clients[i].servers.size()))
        << "one ILS measurement server for everyone";
    windows += clients[i].windows.size();
  }
  EXPECT_EQ(errors.reports().size(), static_cast<std::size_t>(qualifying));
  EXPECT_THAT(capture.fatals(), IsEmpty());
  std::printf(
      "%d measurements, %d component-state updates, %d client threads, %zu subscriptions "
      "in %lld ms\n",
      measurements, updates, kClientThreads, windows,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  module.finish();
}

// Waits up to the phase timeout until `client` has received `count` results.
bool waitForResults(const NumberedClient& client, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + zelk::testing::kPhaseTimeout;
  while (client.received() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void expectNumbersFromOne(const NumberedClient& client) {
  const auto numbers = client.numbers();
  EXPECT_EQ(client.corrupted(), 0);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_TRUE(isConsecutive(numbers)) << "a gap or a repeat";
}

// The engine publishes as fast as it can, from two threads, while the module
// is stopped, disconnected, terminated and unloaded with measurements and
// component-state updates still queued on its active object.
TEST(ModuleStressTest, TeardownWhileTheEnginePublishesAtFullRate) {
  const auto threadsBefore = zelk::testing::baselineThreads();
  const int limit = 40'000 / kLoadScale;
  zelk::testing::TraceCapture capture;
  const PrinterStateAnswer answer(printerStateReasons());
  LoadedModule module;
  const auto first = std::make_shared<NumberedClient>();
  const auto second = std::make_shared<NumberedClient>();
  module.startWith({first, second});

  std::atomic<bool> publishing{true};
  std::thread measurementPublisher([&] {
    for (int number = 1; publishing && number <= limit; ++number) {
      Engine::instance().publish(numberedMeasurement(number));
    }
  });
  std::thread statePublisher([&] {
    for (int i = 0; publishing && i < limit / 10; ++i) {
      publishStateUpdates(1, allUpdates());
    }
  });
  ASSERT_TRUE(waitForResults(*first, 200));

  ASSERT_TRUE(module.run(Phase::kStop));
  const std::size_t firstAtStop = first->received();
  const std::size_t secondAtStop = second->received();
  ASSERT_TRUE(module.run(Phase::kInfraStop));
  ASSERT_TRUE(module.run(Phase::kDisconnect));
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
  ASSERT_TRUE(module.run(Phase::kTerminate));
  module.unload();
  publishing = false;
  measurementPublisher.join();
  statePublisher.join();
  ASSERT_TRUE(Engine::instance().flush(zelk::testing::kPhaseTimeout));

  // Nothing reached the clients once stopModule had dropped them.
  EXPECT_EQ(first->received(), firstAtStop);
  EXPECT_EQ(second->received(), secondAtStop);
  expectNumbersFromOne(*first);
  expectNumbersFromOne(*second);
  EXPECT_EQ(first->numbers(), second->numbers());
  EXPECT_THAT(capture.fatals(), IsEmpty());
  zelk::testing::expectNoThreadLeft(threadsBefore);
}

// The library is unloaded while started and connected, with no teardown
// phase, as the engine publishes as fast as it can from two threads: the
// unload withdraws the registration, closes the session and drops what is
// queued, so the publishes after it reach nothing of the library, and no
// thread of it is left.
TEST(ModuleStressTest, UnloadWhileConnectedAndTheEnginePublishesAtFullRate) {
  const auto threadsBefore = zelk::testing::baselineThreads();
  const int limit = 40'000 / kLoadScale;
  zelk::testing::TraceCapture capture;
  const PrinterStateAnswer answer(printerStateReasons());
  const auto client = std::make_shared<NumberedClient>();
  LoadedModule module;
  module.startWith({client});

  std::atomic<int> number{0};
  std::thread measurementPublisher([&] {
    for (int i = 1; i <= limit; ++i) {
      Engine::instance().publish(numberedMeasurement(++number));
    }
  });
  std::thread statePublisher([&] { publishStateUpdates(limit / 10, allUpdates()); });
  ASSERT_TRUE(waitForResults(*client, 200));

  module.unload();
  const std::size_t receivedAtUnload = client->received();
  EXPECT_EQ(Engine::instance().openSessionCount(), 0u);
  EXPECT_EQ(qor::iface::morv::IMorv::Connect()->GetColorCalibrationServer(), nullptr);
  EXPECT_EQ(client.use_count(), 1) << "the unloaded module still holds the client";
  measurementPublisher.join();
  statePublisher.join();
  for (int i = 1; i <= 100; ++i) {
    Engine::instance().publish(numberedMeasurement(++number));
  }
  publishStateUpdates(10, allUpdates());
  ASSERT_TRUE(Engine::instance().flush(zelk::testing::kPhaseTimeout));

  EXPECT_EQ(client->received(), receivedAtUnload);
  expectNumbersFromOne(*client);
  EXPECT_THAT(capture.fatals(), IsEmpty());
  zelk::testing::expectNoThreadLeft(threadsBefore);
}

// Each round loads the library, runs every phase with a client,
// measurements and `updates`, and unloads it; returns how many qualifying
// updates were published. LeakSanitizer checks the leaks at exit in the asan
// preset.
int loadAndUnload(int rounds, const std::vector<StateUpdate>& updates) {
  constexpr int kMeasurements = 5;
  int qualifying = 0;
  for (int round = 0; round < rounds; ++round) {
    LoadedModule module;
    const auto client = std::make_shared<NumberedClient>();
    module.startWith({client});
    for (int number = 1; number <= kMeasurements; ++number) {
      Engine::instance().publish(numberedMeasurement(number));
    }
    qualifying += publishStateUpdates(static_cast<int>(updates.size()), updates);
    zelk::testing::settleEngineAndActiveObjects();
    EXPECT_EQ(client->numbers(), (std::vector<int>{1, 2, 3, 4, 5})) << "round " << round;
    module.finish();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
  }
  return qualifying;
}

TEST(ModuleStressTest, LoadingAndUnloadingAHundredTimesWithTrafficLeavesNoThread) {
  const auto threadsBefore = zelk::testing::baselineThreads();
  zelk::testing::TraceCapture capture;
  ErrorReportLog errors;
  const int qualifying = loadAndUnload(100, kDirectUpdates);
  EXPECT_EQ(errors.reports().size(), static_cast<std::size_t>(qualifying));
  EXPECT_THAT(capture.fatals(), IsEmpty());
  zelk::testing::expectNoThreadLeft(threadsBefore);
}

TEST(ModuleStressTest, PrinterStateRequestsAcrossAHundredLoads) {
  const auto threadsBefore = zelk::testing::baselineThreads();
  zelk::testing::TraceCapture capture;
  ErrorReportLog errors;
  const PrinterStateAnswer answer(printerStateReasons());
  const int qualifying = loadAndUnload(100, {kRequestedUpdate, kDirectUpdates[0]});
  EXPECT_EQ(errors.reports().size(), static_cast<std::size_t>(qualifying));
  EXPECT_THAT(capture.fatals(), IsEmpty());
  zelk::testing::expectNoThreadLeft(threadsBefore);
}

}  // namespace
