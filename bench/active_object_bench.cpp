// Hand-off benchmarks: how fast, and how soon, a task posted from other
// threads runs on the active object, against an Asio io_context and the
// plain hand-written queue; and what an idle active object costs.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "executors.h"
#include "spin_wait.h"
#include "summary.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTasksPerRound = 240000;  // A multiple of every producer count.
constexpr int kPingsPerRepetition = 20000;
constexpr auto kIdleSettling = std::chrono::milliseconds(100);
constexpr auto kIdleWindow = std::chrono::seconds(1);
constexpr int kLowRateTasks = 200;
constexpr auto kLowRateSpacing = std::chrono::milliseconds(1);

double secondsBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// What the trivial tasks of one round count; `ran` is touched only on the
// executor's thread. It sits on cache lines of its own: the executor's
// thread writes it on every task, and an executor next to it on the stack
// would otherwise lose the line that its posters read on every post.
struct alignas(64) Tally {
  std::size_t ran = 0;
  std::size_t expected = 0;
  std::atomic<bool> done{false};
};

// Starts `producers` threads that wait for the start signal and then post
// their share of the round's tasks.
template <typename Executor>
std::vector<std::thread> startProducers(Executor& executor,
                                        Tally& tally,
                                        int producers,
                                        std::atomic<int>& ready,
                                        std::atomic<bool>& go) {
  std::vector<std::thread> threads;
  for (int producer = 0; producer < producers; ++producer) {
    threads.emplace_back([&executor, &tally, &ready, &go, producers] {
      // Every executor copies the same task: a function holding one pointer.
      const std::function<void()> task = [counts = &tally] {
        if (++counts->ran == counts->expected) {
          counts->done.store(true, std::memory_order_release);
          counts->done.notify_one();
        }
      };
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
        qor::platform::tesk::pauseWhileSpinning();
      }
      for (int i = 0; i < kTasksPerRound / producers; ++i) {
        executor.post(task);
      }
    });
  }
  return threads;
}

// Tasks per second from `producers` threads posting trivial tasks at once,
// timed from the start signal until the last task has run.
template <typename Executor>
void handOffThroughput(benchmark::State& state, int producers) {
  Executor executor;
  double seconds = 0;
  double tasks = 0;
  for (auto _ : state) {
    Tally tally;
    tally.expected = kTasksPerRound;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto threads = startProducers(executor, tally, producers, ready, go);
    while (ready.load() < producers) {
      qor::platform::tesk::pauseWhileSpinning();
    }
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    tally.done.wait(false, std::memory_order_acquire);
    const auto end = Clock::now();
    for (auto& thread : threads) {
      thread.join();
    }
    state.SetIterationTime(secondsBetween(start, end));
    seconds += secondsBetween(start, end);
    tasks += kTasksPerRound;
  }
  state.counters["tasks_per_s"] = tasks / seconds;
}

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<std::int64_t>& samples, double fraction) {
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  return static_cast<double>(samples[index]);
}

// Ping-pong: posts one task, spins until it has started, posts the next. A
// sample is the time from just before post() to the task's first statement.
template <typename Executor>
void handOffLatency(benchmark::State& state) {
  Executor executor;
  std::vector<std::int64_t> samples;
  samples.reserve(kPingsPerRepetition);
  std::atomic<std::int64_t> started{0};
  const std::function<void()> ping = [&started] {
    started.store(nowNanoseconds(), std::memory_order_release);
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int round = 0; round < kPingsPerRepetition; ++round) {
      started.store(0, std::memory_order_relaxed);
      const std::int64_t posted = nowNanoseconds();
      executor.post(ping);
      std::int64_t startedAt = 0;
      while ((startedAt = started.load(std::memory_order_acquire)) == 0) {
        qor::platform::tesk::pauseWhileSpinning();
      }
      samples.push_back(startedAt - posted);
    }
    state.SetIterationTime(secondsBetween(start, Clock::now()));
  }
  state.counters["p50_ns"] = percentile(samples, 0.50);
  state.counters["p99_ns"] = percentile(samples, 0.99);
}

std::int64_t cpuNanoseconds(clockid_t clock) {
  timespec time{};
  clock_gettime(clock, &time);
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The CPU-time clock of the executor's thread, as the system accounts it;
// asked for in a task.
template <typename Executor>
clockid_t threadCpuClock(Executor& executor) {
  std::atomic<bool> ran{false};
  clockid_t clock{};
  executor.post([&] {
    pthread_getcpuclockid(pthread_self(), &clock);
    ran.store(true);
    ran.notify_one();
  });
  ran.wait(false);
  return clock;
}

// The CPU time that the executor's thread spends per task when tasks come
// kLowRateSpacing apart: a thread that spins after every task pays for it
// here, one that blocks pays for a wake-up.
template <typename Executor>
void lowRateCpu(benchmark::State& state) {
  Executor executor;
  const clockid_t clock = threadCpuClock(executor);
  std::atomic<int> ran{0};
  const std::function<void()> task = [&ran] { ran.fetch_add(1, std::memory_order_release); };
  std::int64_t cpu = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(kLowRateSpacing);
    const std::int64_t before = cpuNanoseconds(clock);
    for (int i = 0; i < kLowRateTasks; ++i) {
      executor.post(task);
      std::this_thread::sleep_for(kLowRateSpacing);
    }
    while (ran.load(std::memory_order_acquire) < kLowRateTasks) {
      std::this_thread::yield();
    }
    ran.store(0);
    cpu += cpuNanoseconds(clock) - before;
    state.SetIterationTime(
        std::chrono::duration<double>(kLowRateSpacing * (kLowRateTasks + 1)).count());
  }
  state.counters["cpu_per_task_ns"] =
      static_cast<double>(cpu) / static_cast<double>(state.iterations() * kLowRateTasks);
}

// CPU time that an active object's thread uses over one second while the
// object has nothing to do. The window opens a little after its last task,
// once any spinning after that task is over.
void idleCpu(benchmark::State& state) {
  std::int64_t cpu = 0;
  for (auto _ : state) {
    ActiveObjectExecutor executor;
    const clockid_t clock = threadCpuClock(executor);
    std::this_thread::sleep_for(kIdleSettling);
    const std::int64_t before = cpuNanoseconds(clock);
    std::this_thread::sleep_for(kIdleWindow);
    cpu += cpuNanoseconds(clock) - before;
    state.SetIterationTime(std::chrono::duration<double>(kIdleWindow).count());
  }
  state.counters["cpu_ns"] = static_cast<double>(cpu) / static_cast<double>(state.iterations());
}

std::string benchmarkName(const std::string& figure, const char* side) {
  return figure + "/" + side;
}

template <typename Executor>
void registerHandOffSide() {
  for (const int producers : {1, 4}) {
    const std::string figure =
        "throughput " + std::to_string(producers) + " producer" + (producers == 1 ? "" : "s");
    benchmark::RegisterBenchmark(
        benchmarkName(figure, Executor::kName).c_str(),
        [producers](benchmark::State& state) { handOffThroughput<Executor>(state, producers); })
        ->UseManualTime()
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark(benchmarkName("latency", Executor::kName).c_str(),
                               handOffLatency<Executor>)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark(benchmarkName("low rate", Executor::kName).c_str(),
                               lowRateCpu<Executor>)
      ->UseManualTime()
      ->Iterations(1);
}

// A row comparing the active object's side of `figure` with another side.
void addRatioRow(const std::string& label,
                 const std::string& figure,
                 const char* comparedWith,
                 const std::string& counter,
                 const std::string& unit,
                 double scale,
                 Goal goal) {
  addComparison({label, counter, unit, scale, benchmarkName(figure, ActiveObjectExecutor::kName),
                 benchmarkName(figure, comparedWith), goal});
}

void addHandOffComparisons() {
  const std::pair<int, Goal> goals[] = {{1, {Goal::Kind::kAtLeast, 4}},
                                        {1, {Goal::Kind::kAtLeast, 2}},
                                        {4, {Goal::Kind::kAtLeast, 2.5}},
                                        {4, {Goal::Kind::kAtLeast, 1.5}}};
  for (std::size_t i = 0; i < std::size(goals); ++i) {
    const auto& [producers, goal] = goals[i];
    const std::string figure =
        "throughput " + std::to_string(producers) + " producer" + (producers == 1 ? "" : "s");
    addRatioRow("1 hand-off " + figure, figure,
                i % 2 == 0 ? AsioExecutor::kName : PlainQueueExecutor::kName, "tasks_per_s",
                "M tasks/s", 1e6, goal);
  }
  // The peers' fast case: their lowest p50 of all repetitions.
  for (const char* peer : {AsioExecutor::kName, PlainQueueExecutor::kName}) {
    addComparison({"2 hand-off latency p50 against the fastest",
                   "p50_ns",
                   "us",
                   1e3,
                   benchmarkName("latency", ActiveObjectExecutor::kName),
                   benchmarkName("latency", peer),
                   {Goal::Kind::kAtMost, 1},
                   Comparison::Against::kFastest});
  }
  addComparison({"2 hand-off latency p99",
                 "p99_ns",
                 "us",
                 1e3,
                 benchmarkName("latency", ActiveObjectExecutor::kName),
                 "",
                 {Goal::Kind::kAtMost, 2e3}});
  for (const char* peer : {PlainQueueExecutor::kName, AsioExecutor::kName}) {
    addRatioRow("2 CPU per task, tasks 1 ms apart", "low rate", peer, "cpu_per_task_ns", "us", 1e3,
                peer == PlainQueueExecutor::kName ? Goal{Goal::Kind::kAtMost, 1} : Goal{});
  }
  // Zero, to within a microsecond.
  addComparison({"5 idle CPU over 1 s",
                 "cpu_ns",
                 "us",
                 1e3,
                 benchmarkName("idle", ActiveObjectExecutor::kName),
                 "",
                 {Goal::Kind::kAtMost, 1e3}});
}

[[maybe_unused]] const bool kRegistered = [] {
  registerHandOffSide<ActiveObjectExecutor>();
  registerHandOffSide<AsioExecutor>();
  registerHandOffSide<PlainQueueExecutor>();
  benchmark::RegisterBenchmark(benchmarkName("idle", ActiveObjectExecutor::kName).c_str(), idleCpu)
      ->UseManualTime()
      ->Iterations(1);
  addHandOffComparisons();
  return true;
}();

}  // namespace
}  // namespace zelk::bench
