// What the stress and fault tests share: numbered measurements that a client
// can tell apart and check for corruption, and the loaded module driven
// phase by phase.
#ifndef ZELK_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H_
#define ZELK_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "measurement.h"
#include "module_framework.h"
#include "module_host.h"
#include "thread_count.h"

namespace zelk::testing {

// How much a test does: the full figures in plain builds, fewer under a
// sanitizer, which makes every operation several times slower.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kLoadScale = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kLoadScale = 4;
#else
inline constexpr int kLoadScale = 1;
#endif

inline constexpr auto kPhaseTimeout = std::chrono::seconds(10);

// An inline color sensor message that carries `number` in its L*a*b*
// values: sensor 1's first two L numbers hold its high and low 16 bits, and
// every other number of every array is derived from it.
std::shared_ptr<qor::platform::tolvik::Message> numberedMeasurement(int number);

// The number a result of numberedMeasurement carries, when every value of
// the result is the one derived from it; nullopt for a corrupted result.
std::optional<int> numberOf(const qor::iface::morv::ILSMeasurementResult& result);

// Records the numbers of the results it receives, in order, and how many
// results were corrupted. Called on the module's thread, read on any.
class NumberedClient : public qor::iface::morv::IILSMeasurementClient {
 public:
  void OnILSMeasurementResult(const qor::iface::morv::ILSMeasurementResult& result) override;

  std::vector<int> numbers() const;
  std::size_t received() const;
  int corrupted() const;
  // The last number received; 0 before the first.
  int last() const;

 private:
  mutable std::mutex mMutex;
  std::vector<int> mNumbers;
  int mCorrupted = 0;
};

// The built module library, loaded with the operating system's loader.
class LoadedModule {
 public:
  // Loads the library; fails the test when it cannot.
  LoadedModule();
  ~LoadedModule();

  // Runs `phase` and waits for its confirmation; true when it came.
  bool run(qor::iface::vorel::Phase phase, std::chrono::milliseconds timeout = kPhaseTimeout);

  // Runs, in order, every phase after the one run last up to and including
  // `last`; fails the test at the first that is not confirmed.
  void runThrough(qor::iface::vorel::Phase last);

  // Starts `phase` and waits until the module is idle; true when the phase
  // was confirmed meanwhile.
  bool runToIdle(qor::iface::vorel::Phase phase);

  // The thread of the module's active object, learnt from the confirmation
  // of a prepareModule (which does no work) run for the purpose.
  std::thread::id moduleThread();

  // How often `phase` has been confirmed since loading.
  int confirmations(qor::iface::vorel::Phase phase);

  // Runs the phases up to infraRegisterModule, subscribes `clients` in
  // order through the measurement interface, and runs the phases up to
  // startModule.
  void startWith(
      const std::vector<std::shared_ptr<qor::iface::morv::IILSMeasurementClient>>& clients);

  // Runs the remaining phases and unloads the library.
  void finish();

  void unload();

 private:
  std::unique_ptr<zelk::host::ModuleHost> mHost;
  std::size_t mNextPhase = 0;
};

// The ILS measurement server, found through the measurement interface as a
// client finds it; fails the test when no server is registered.
std::shared_ptr<qor::iface::morv::IILSMeasurementServer> ilsMeasurementServer();

// While it exists, the engine answers the printer-state request with
// `reasons`; afterwards such requests fail again.
class PrinterStateAnswer {
 public:
  explicit PrinterStateAnswer(std::vector<int> reasons);
  ~PrinterStateAnswer();

  PrinterStateAnswer(const PrinterStateAnswer&) = delete;
  PrinterStateAnswer& operator=(const PrinterStateAnswer&) = delete;
};

// Expects every active object's and engine's thread to end, and the process
// to be back to as many threads as `threadsBefore` (baselineThreads), waiting
// for them with a long deadline; a failure lists the threads beyond those.
void expectNoThreadLeft(const std::optional<std::vector<ProcessThread>>& threadsBefore);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H_
