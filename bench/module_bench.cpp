// The module's own work: decoding inline color sensor messages, handling
// them end to end from the engine to the clients, and what a flood of them
// costs in memory. Each is compared with the floor or ceiling of its work.
#include <malloc.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "accessorclient.h"
#include "active_object.h"
#include "active_object_runtime.h"
#include "allocations.h"
#include "engine.h"
#include "engine_message_catalog.h"
#include "module_test_support.h"
#include "process_memory.h"
#include "state.h"
#include "summary.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;
using qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient;
using qor::brulo::zelk::colorcalibration::State;
using qor::iface::morv::IILSMeasurementClient;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::tesk::IActiveObject;
using qor::iface::tesk::IObjectFactory;
using qor::platform::tolvik::Engine;
using zelk::testing::allocationsOnThisThread;

constexpr int kValuesPerArray = 23;
constexpr int kSensors = zelk::simulator::kSensorCount;
constexpr zelk::simulator::SensorFields kFirstSensor = zelk::simulator::sensorFields(0);
constexpr int kArraysPerSensor = 3;
constexpr int kMessagesPerRound = 20000;
constexpr int kFloodMessages = 1000000;
constexpr auto kTimeout = std::chrono::seconds(60);
constexpr auto kIdleSettling = std::chrono::milliseconds(100);
constexpr auto kIdleWindow = std::chrono::seconds(1);
// Seconds that each repetition of a decoding benchmark runs for.
constexpr double kDecodingTime = 0.2;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` in a task of `activeObject` and returns what it returns, once
// it has run.
template <typename Work>
auto onActiveObject(IActiveObject& activeObject, Work work) {
  std::promise<decltype(work())> result;
  activeObject.post([&] { result.set_value(work()); });
  return result.get_future().get();
}

// The message that every benchmark here decodes: all four sensors, 23
// values per array, valid data.
struct SampleMessage {
  std::vector<zelk::simulator::SensorNumbers> sensors = zelk::testing::fourSensors(kValuesPerArray);
  std::shared_ptr<qor::platform::tolvik::Message> message =
      zelk::simulator::inlineColorSensorMessage({false, false, false}, sensors);
  // A round of messages with these contents, each an object of its own as
  // the engine sends them, so that threads do not share their counts of
  // references.
  std::vector<std::shared_ptr<qor::iface::tolvik::IMessage>> round() const {
    std::vector<std::shared_ptr<qor::iface::tolvik::IMessage>> messages;
    for (int i = 0; i < kMessagesPerRound; ++i) {
      messages.push_back(zelk::simulator::inlineColorSensorMessage({false, false, false}, sensors));
    }
    return messages;
  }
  // The same arrays' bytes, as the floor reads them: sensor by sensor, L,
  // a and b.
  std::vector<std::vector<std::uint8_t>> arrays = [this] {
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const auto& sensor : sensors) {
      for (const auto* numbers : {&sensor.lightness, &sensor.a, &sensor.b}) {
        bytes.push_back(zelk::simulator::bigEndianBytes(*numbers));
      }
    }
    return bytes;
  }();
};

// The floor of decoding: the same bytes into the same doubles, last
// position first, in a preallocated array, for `sensors` sensors.
void decodeFloor(const SampleMessage& sample,
                 int sensors,
                 double (&values)[kSensors][kValuesPerArray][kArraysPerSensor]) {
  for (int sensor = 0; sensor < sensors; ++sensor) {
    for (int array = 0; array < kArraysPerSensor; ++array) {
      const std::uint8_t* bytes = sample.arrays[sensor * kArraysPerSensor + array].data();
      const double offset = array == 0 ? 0.0 : -127.0;
      for (int i = 0; i < kValuesPerArray; ++i) {
        const int number = bytes[2 * i] << 8 | bytes[2 * i + 1];
        values[sensor][kValuesPerArray - 1 - i][array] = number / 100.0 + offset;
      }
    }
  }
  benchmark::DoNotOptimize(values);
  benchmark::ClobberMemory();
}

void decodeOneSensorFloor(benchmark::State& state) {
  const SampleMessage sample;
  double values[kSensors][kValuesPerArray][kArraysPerSensor];
  for (auto _ : state) {
    decodeFloor(sample, 1, values);
  }
  state.counters["per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decodeOneSensorParseLabValues(benchmark::State& state) {
  const SampleMessage sample;
  std::shared_ptr<qor::iface::tolvik::IMessage> message = sample.message;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = allocationsOnThisThread();
    auto values = ColorCalibrationAccessorClient::parseLabValues(message, kFirstSensor.lightness,
                                                                 kFirstSensor.a, kFirstSensor.b);
    benchmark::DoNotOptimize(values.data());
    values = {};
    allocations += allocationsOnThisThread() - before;
  }
  state.counters["per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocations"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// A client that counts its results, on the module's thread, and says when
// it has received as many as it expects.
class CountingClient final : public IILSMeasurementClient {
 public:
  void OnILSMeasurementResult(const ILSMeasurementResult&) override {
    if (++mReceived == mExpected) {
      mDone.store(true, std::memory_order_release);
      mDone.notify_one();
    }
  }

  // Called on the module's thread, while no result is being delivered.
  void expect(std::uint64_t count) {
    mReceived = 0;
    mExpected = count;
    mDone.store(false);
  }

  // Called on any thread.
  void waitUntilDone() { mDone.wait(false, std::memory_order_acquire); }

 private:
  std::uint64_t mReceived = 0;
  std::uint64_t mExpected = 0;
  std::atomic<bool> mDone{false};
};

// The module's measurement path, put together as the module's phases do:
// an active object, the client registry with `clients` counting clients,
// and the accessor client, connected to the simulated engine or not. The
// benchmark thread owns it.
class MeasurementPath {
 public:
  MeasurementPath(int clients, bool connect)
      : mActiveObject(IObjectFactory::GetObjectFactory()->createActiveObject("ZELK_BENCH")) {
    onActiveObject(*mActiveObject, [&] {
      mState = std::make_shared<State>(mActiveObject);
      for (int i = 0; i < clients; ++i) {
        mClients.push_back(std::make_shared<CountingClient>());
        mState->addClient(mClients.back());
      }
      mAccessorClient = std::make_shared<ColorCalibrationAccessorClient>(mActiveObject, mState);
      if (connect) {
        mAccessorClient->vorel_connect();
        mConnected = Engine::instance().openSessionCount() > 0;
      }
      return true;
    });
  }

  ~MeasurementPath() {
    onActiveObject(*mActiveObject, [&] {
      if (mConnected) {
        mAccessorClient->vorel_disconnect();
      }
      mAccessorClient.reset();
      mState->vorel_stop();
      return true;
    });
  }

  MeasurementPath(const MeasurementPath&) = delete;
  MeasurementPath& operator=(const MeasurementPath&) = delete;

  bool connected() const { return mConnected; }
  IActiveObject& activeObject() { return *mActiveObject; }
  ColorCalibrationAccessorClient& accessorClient() { return *mAccessorClient; }

  // Tells every client how many results to wait for.
  void expect(std::uint64_t count) {
    onActiveObject(*mActiveObject, [&] {
      for (const auto& client : mClients) {
        client->expect(count);
      }
      return true;
    });
  }

  void waitUntilEveryClientIsDone() {
    for (const auto& client : mClients) {
      client->waitUntilDone();
    }
  }

 private:
  std::shared_ptr<IActiveObject> mActiveObject;
  std::shared_ptr<State> mState;
  std::vector<std::shared_ptr<CountingClient>> mClients;
  std::shared_ptr<ColorCalibrationAccessorClient> mAccessorClient;
  bool mConnected = false;
};

void decodeMessageFloor(benchmark::State& state) {
  const SampleMessage sample;
  double values[kSensors][kValuesPerArray][kArraysPerSensor];
  for (auto _ : state) {
    decodeFloor(sample, kSensors, values);
  }
  state.counters["per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Which messages a round hands the handler: the one sample again and again
// (its decoding measured alone, next to the floor), or a round of objects of
// their own, as they come from the engine.
enum class Messages { kOneSample, kDistinct };

// The handler called directly, on the module's thread as it must be, with
// no hand-off: a round of messages timed inside one task.
void handlerInOneThread(benchmark::State& state, int clients, Messages kind) {
  const SampleMessage sample;
  MeasurementPath path(clients, false);
  double seconds = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const auto messages = kind == Messages::kDistinct
                              ? sample.round()
                              : std::vector<std::shared_ptr<qor::iface::tolvik::IMessage>>(
                                    kMessagesPerRound, sample.message);
    const double round = onActiveObject(path.activeObject(), [&] {
      const std::uint64_t before = allocationsOnThisThread();
      const auto start = Clock::now();
      for (const auto& message : messages) {
        path.accessorClient().onAccessorEvent_ac_cm_notify_inline_color_sensor_value(message);
      }
      const double elapsed = secondsSince(start);
      allocations += allocationsOnThisThread() - before;
      return elapsed;
    });
    state.SetIterationTime(round);
    seconds += round;
  }
  const double messages = static_cast<double>(state.iterations()) * kMessagesPerRound;
  state.counters["per_s"] = messages / seconds;
  state.counters["allocations"] = static_cast<double>(allocations) / messages;
}

// Has the engine publish `message` `count` times, as fast as it takes them.
void publishRepeatedly(const std::shared_ptr<qor::iface::tolvik::IMessage>& message, int count) {
  for (int i = 0; i < count; ++i) {
    Engine::instance().publish(message);
  }
}

// The engine publishing a round of messages as fast as it can, timed until
// every client has received the last one.
void endToEnd(benchmark::State& state, int clients) {
  const SampleMessage sample;
  MeasurementPath path(clients, true);
  if (!path.connected()) {
    state.SkipWithError("the accessor client did not connect");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto messages = sample.round();
    path.expect(kMessagesPerRound);
    const auto start = Clock::now();
    for (const auto& message : messages) {
      Engine::instance().publish(message);
    }
    path.waitUntilEveryClientIsDone();
    const double round = secondsSince(start);
    state.SetIterationTime(round);
    seconds += round;
  }
  state.counters["per_s"] = static_cast<double>(state.iterations()) * kMessagesPerRound / seconds;
}

// The CPU time that the process's threads other than the calling one have
// used, in nanoseconds, from the scheduler's accounting of each thread.
double otherThreadsCpuNanoseconds() {
  const std::string self = std::to_string(gettid());
  double nanoseconds = 0;
  for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
    if (thread.path().filename() == self) {
      continue;
    }
    std::ifstream schedstat(thread.path() / "schedstat");
    double running = 0;
    schedstat >> running;
    nanoseconds += running;
  }
  return nanoseconds;
}

// CPU time used over one second by a connected module with nothing to do:
// its active object and the engine's delivery thread. The window opens a
// little after the last message, once any spinning after it is over.
void idleConnected(benchmark::State& state) {
  const SampleMessage sample;
  MeasurementPath path(1, true);
  double cpu = 0;
  for (auto _ : state) {
    path.expect(1);
    publishRepeatedly(sample.message, 1);
    path.waitUntilEveryClientIsDone();
    std::this_thread::sleep_for(kIdleSettling);
    const double before = otherThreadsCpuNanoseconds();
    std::this_thread::sleep_for(kIdleWindow);
    cpu += otherThreadsCpuNanoseconds() - before;
    state.SetIterationTime(std::chrono::duration<double>(kIdleWindow).count());
  }
  state.counters["cpu_ns"] = cpu / static_cast<double>(state.iterations());
}

// The bytes that the allocator has handed out and not got back; unlike the
// resident size, it leaves out what the allocator keeps for later use.
double heapInUseBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// Resident memory with a million measurements published as fast as the
// engine takes them, against the baseline before: at the peak, and after
// all have been handled.
void flood(benchmark::State& state) {
  const SampleMessage sample;
  MeasurementPath path(1, true);
  if (!path.connected()) {
    state.SkipWithError("the accessor client did not connect");
    return;
  }
  // One round first, so that the baseline has every lasting allocation.
  path.expect(kMessagesPerRound);
  publishRepeatedly(sample.message, kMessagesPerRound);
  path.waitUntilEveryClientIsDone();
  double baseline = 0;
  double peak = 0;
  double drained = 0;
  double heapBaseline = 0;
  double heapDrained = 0;
  for (auto _ : state) {
    path.expect(kFloodMessages);
    resetPeakResidentSize();
    baseline = statusBytes("VmRSS");
    heapBaseline = heapInUseBytes();
    const auto start = Clock::now();
    publishRepeatedly(sample.message, kFloodMessages);
    path.waitUntilEveryClientIsDone();
    Engine::instance().flush(kTimeout);
    qor::platform::tesk::waitUntilIdle(kTimeout);
    state.SetIterationTime(secondsSince(start));
    peak = statusBytes("VmHWM");
    drained = statusBytes("VmRSS");
    heapDrained = heapInUseBytes();
  }
  state.counters["baseline_bytes"] = baseline;
  state.counters["peak_bytes"] = peak;
  state.counters["drained_bytes"] = drained;
  state.counters["peak_over_baseline_bytes"] = peak - baseline;
  state.counters["drained_over_baseline_bytes"] = drained - baseline;
  state.counters["heap_drained_over_baseline_bytes"] = heapDrained - heapBaseline;
}

// Subscribing `clients` clients, one after the other, to a fresh registry in
// one task of its active object, as the subscription tasks do; clients per
// second. The registry's cost per client must not grow with its size.
void subscribeClients(benchmark::State& state, int clients) {
  const auto activeObject = IObjectFactory::GetObjectFactory()->createActiveObject("ZELK_BENCH");
  std::vector<std::shared_ptr<IILSMeasurementClient>> subscribers;
  for (int i = 0; i < clients; ++i) {
    subscribers.push_back(std::make_shared<CountingClient>());
  }
  for (auto _ : state) {
    const double seconds = onActiveObject(*activeObject, [&] {
      const auto registry = std::make_shared<State>(activeObject);
      const auto start = Clock::now();
      for (const auto& subscriber : subscribers) {
        registry->addClient(subscriber);
      }
      const double elapsed = secondsSince(start);
      registry->vorel_stop();
      return elapsed;
    });
    state.SetIterationTime(seconds);
  }
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * clients,
                                               benchmark::Counter::kIsRate);
}

// A row for a figure of `benchmark` that has no comparison.
void addFigure(const std::string& figure,
               const std::string& counter,
               const std::string& unit,
               double scale,
               const std::string& benchmark,
               Goal goal = {}) {
  addComparison({figure, counter, unit, scale, benchmark, "", goal});
}

void addModuleComparisons() {
  addComparison({"3 decode one sensor",
                 "per_s",
                 "M/s",
                 1e6,
                 "decode one sensor/parseLabValues",
                 "decode one sensor/plain loop",
                 {Goal::Kind::kAtLeast, 0.8}});
  addFigure("3 decode one sensor: allocations", "allocations", "per call", 1,
            "decode one sensor/parseLabValues");
  addComparison({"3 handle one message, 1 client",
                 "per_s",
                 "k msg/s",
                 1e3,
                 "decode message/handler",
                 "decode message/plain loop",
                 {}});
  addFigure("3 handle one message: allocations", "allocations", "per message", 1,
            "decode message/handler");
  // The same with eight clients: what each further client costs.
  addFigure("3 handle one message, 8 clients: allocations", "allocations", "per message", 1,
            "handler 8 clients/handler");
  for (const int clients : {1, 8}) {
    const std::string suffix = std::to_string(clients) + " client" + (clients == 1 ? "" : "s");
    addComparison({"4 end to end, " + suffix, "per_s", "k msg/s", 1e3,
                   "end to end " + suffix + "/engine", "handler " + suffix + "/handler",
                   clients == 1 ? Goal{Goal::Kind::kAtLeast, 0.7} : Goal{}});
  }
  addFigure("5 idle CPU over 1 s, connected module", "cpu_ns", "us", 1e3, "idle/connected module",
            {Goal::Kind::kAtMost, 1e3});
  addComparison({"7 subscribe 20,000 clients against 1,000",
                 "per_s",
                 "M clients/s",
                 1e6,
                 "subscribe 20000 clients/registry",
                 "subscribe 1000 clients/registry",
                 {Goal::Kind::kAtLeast, 0.5}});
  const std::string flood = "flood/1M measurements";
  addFigure("6 flood of 1M: peak RSS over baseline", "peak_over_baseline_bytes", "MB", 1e6, flood);
  addFigure("6 flood of 1M: RSS after draining over baseline", "drained_over_baseline_bytes", "MB",
            1e6, flood);
  // Back to the baseline: everything the flood allocated has been freed.
  addFigure("6 flood of 1M: heap in use after draining over baseline",
            "heap_drained_over_baseline_bytes", "MB", 1e6, flood, {Goal::Kind::kAtMost, 1e6});
}

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("decode one sensor/plain loop", decodeOneSensorFloor)
      ->MinTime(kDecodingTime);
  benchmark::RegisterBenchmark("decode one sensor/parseLabValues", decodeOneSensorParseLabValues)
      ->MinTime(kDecodingTime);
  benchmark::RegisterBenchmark("decode message/plain loop", decodeMessageFloor)
      ->MinTime(kDecodingTime);
  benchmark::RegisterBenchmark(
      "decode message/handler",
      [](benchmark::State& state) { handlerInOneThread(state, 1, Messages::kOneSample); })
      ->UseManualTime()
      ->Iterations(2);
  for (const int clients : {1, 8}) {
    const std::string suffix = std::to_string(clients) + " client" + (clients == 1 ? "" : "s");
    benchmark::RegisterBenchmark(("handler " + suffix + "/handler").c_str(),
                                 [clients](benchmark::State& state) {
                                   handlerInOneThread(state, clients, Messages::kDistinct);
                                 })
        ->UseManualTime()
        ->Iterations(2);
    benchmark::RegisterBenchmark(("end to end " + suffix + "/engine").c_str(),
                                 [clients](benchmark::State& state) { endToEnd(state, clients); })
        ->UseManualTime()
        ->Iterations(2);
  }
  for (const int clients : {1000, 20000}) {
    benchmark::RegisterBenchmark(
        ("subscribe " + std::to_string(clients) + " clients/registry").c_str(),
        [clients](benchmark::State& state) { subscribeClients(state, clients); })
        ->UseManualTime()
        ->Iterations(5)
        ->Repetitions(15);
  }
  benchmark::RegisterBenchmark("idle/connected module", idleConnected)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("flood/1M measurements", flood)->UseManualTime()->Iterations(1);
  addModuleComparisons();
  return true;
}();

}  // namespace
}  // namespace zelk::bench
