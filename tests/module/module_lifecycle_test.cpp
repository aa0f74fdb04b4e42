/*
 * Drives a Module phase by phase and checks when, on which thread and in what order phases are
 * confirmed and traced. Overridden phases return at once and do their work in a task on the
 * module's active object, while register and start confirm inside the call. Confirmations listens
 * to the module, records phase and thread under a mutex, and can hold the active object in its
 * first task so that later ones stay queued. Tests wait on it before they look at results.
 */
#include "module.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::brulo::zelk::colorcalibration::Module;
using qor::iface::vorel::Phase;
using zelk::testing::TraceCapture;

// The module's own overrides, with their trace line's function name.
struct OverriddenPhase {
  Phase phase;
  const char* function;
};

constexpr OverriddenPhase kOverridden[] = {
    {Phase::kInit, "qor::brulo::zelk::colorcalibration::Module::initModule::<lambda_1>::operator ()"},
    {Phase::kInfraRegister,
     "qor::brulo::zelk::colorcalibration::Module::infraRegisterModule::<lambda_1>::operator ()"},
    {Phase::kConnect,
     "qor::brulo::zelk::colorcalibration::Module::connectModule::<lambda_1>::operator ()"},
    {Phase::kPrepare,
     "qor::brulo::zelk::colorcalibration::Module::prepareModule::<lambda_1>::operator ()"},
    {Phase::kStop, "qor::brulo::zelk::colorcalibration::Module::stopModule::<lambda_1>::operator ()"},
    {Phase::kDisconnect,
     "qor::brulo::zelk::colorcalibration::Module::disconnectModule::<lambda_1>::operator ()"},
    {Phase::kTerminate,
     "qor::brulo::zelk::colorcalibration::Module::terminateModule::<lambda_1>::operator ()"},
};

// Records confirmations; can hold the confirming thread at the first one.
class Confirmations {
 public:
  // Hands this to the module, so the object must be declared after the module: it is then
  // destroyed first and clears the listener before its members go.
  explicit Confirmations(Module& module) : mModule(module) {
    module.setConfirmationListener([this](Phase phase) { onConfirmation(phase); });
  }
  ~Confirmations() { mModule.setConfirmationListener(nullptr); }

  // Sets the flag without the lock, so call it before the first phase is started, while no other
  // thread reads it.
  void holdFirst() { mHold = true; }
  void release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHold = false;
    mChanged.notify_all();
  }

  std::vector<Phase> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    // On timeout the phases so far are returned, so a missing confirmation fails the caller's
    // comparison instead of hanging the test.
    mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mPhases.size() >= count; });
    return mPhases;
  }

  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads;
  }

 private:
  void onConfirmation(Phase phase) {
    std::unique_lock<std::mutex> lock(mMutex);
    mPhases.push_back(phase);
    mThreads.push_back(std::this_thread::get_id());
    mChanged.notify_all();
    // The phase is recorded and announced before this wait, and waiting frees the mutex, so
    // waitFor can see the confirmation while its thread is still held. With no hold the condition
    // is true at once.
    mChanged.wait(lock, [&] { return !mHold; });
  }

  Module& mModule;
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mHold = false;
  std::vector<Phase> mPhases;
  std::vector<std::thread::id> mThreads;
};

TEST(ModuleLifecycleTest, OperationReturnsBeforeItsTaskRunsAndConfirmsFromTheActiveObject) {
  Module module;
  Confirmations confirmations(module);
  confirmations.holdFirst();
  module.prepareModule();
  EXPECT_EQ(confirmations.waitFor(1), std::vector<Phase>{Phase::kPrepare});
  // The active object is held inside the first task: this one can only queue.
  module.initModule();
  // Returns at once with the one phase already there; a second entry would mean that initModule
  // had run past the held task.
  EXPECT_EQ(confirmations.waitFor(1).size(), 1u);
  confirmations.release();
  EXPECT_EQ(confirmations.waitFor(2), (std::vector<Phase>{Phase::kPrepare, Phase::kInit}));
  const auto threads = confirmations.threads();
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);
}

TEST(ModuleLifecycleTest, PhasesPostedBackToBackAreConfirmedInOrder) {
  Module module;
  Confirmations confirmations(module);
  std::vector<Phase> expected;
  for (const auto& overridden : kOverridden) {
    qor::iface::vorel::startPhase(module, overridden.phase);
    expected.push_back(overridden.phase);
  }
  EXPECT_EQ(confirmations.waitFor(expected.size()), expected);
}

TEST(ModuleLifecycleTest, EachTaskTracesItsPhaseAtLevelOne) {
  TraceCapture capture(1);
  Module module;
  Confirmations confirmations(module);
  for (const auto& overridden : kOverridden) {
    qor::iface::vorel::startPhase(module, overridden.phase);
  }
  // The tasks run on another thread, so reading the traces earlier could miss some.
  confirmations.waitFor(std::size(kOverridden));
  const auto traces = capture.traces();
  // Must stop on a mismatch, as the loop indexes kOverridden with the trace's position.
  ASSERT_EQ(traces.size(), std::size(kOverridden));
  for (std::size_t i = 0; i < traces.size(); ++i) {
    EXPECT_EQ(traces[i].message, qor::iface::vorel::phaseName(kOverridden[i].phase));
    EXPECT_EQ(traces[i].function, kOverridden[i].function);
    EXPECT_EQ(traces[i].level, 1);
    EXPECT_EQ(traces[i].tag, "ZELK");
    EXPECT_EQ(traces[i].file, "colorcalibration/k217/lib/src/module.cpp");
  }
  EXPECT_TRUE(capture.fatals().empty());
}

TEST(ModuleLifecycleTest, WithTracingOffNothingIsTracedAndEveryPhaseIsConfirmed) {
  TraceCapture capture(0);
  Module module;
  Confirmations confirmations(module);
  for (const auto phase : qor::iface::vorel::kAllPhases) {
    qor::iface::vorel::startPhase(module, phase);
  }
  EXPECT_EQ(confirmations.waitFor(qor::iface::vorel::kAllPhases.size()).size(),
            qor::iface::vorel::kAllPhases.size());
  EXPECT_TRUE(capture.records().empty());
}

TEST(ModuleLifecycleTest, FrameworkPhasesConfirmAtOnceOnTheHostThread) {
  Module module;
  Confirmations confirmations(module);
  module.registerModule();
  module.startModule();
  EXPECT_EQ(confirmations.waitFor(2), (std::vector<Phase>{Phase::kRegister, Phase::kStart}));
  // Finding the test's own thread here shows that registerModule confirmed inside the call,
  // without a task.
  EXPECT_EQ(confirmations.threads()[0], std::this_thread::get_id());
}

}  // namespace
