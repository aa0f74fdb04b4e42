/*
 * Encodes a number in the colour values of a measurement, decodes it from the delivered result,
 * and steps a loaded module through its phases. numberedMeasurement and numberOf share one
 * generator, so a result is checked by regenerating all its values from the number it claims.
 * NumberedClient files each result under its mutex, either as a number or as corrupted.
 * LoadedModule remembers which phase comes next, so startWith can subscribe clients partway and
 * finish can carry on from there.
 */
#include "reliability_support.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "active_object_runtime.h"
#include "engine_message_catalog.h"
#include "module_test_support.h"
#include "threads.h"

namespace zelk::testing {
namespace {

namespace simulator = zelk::simulator;

constexpr int kValuesPerArray = 16;

// The numbers of all four sensors for measurement `number`.
std::vector<SensorNumbers> numberedSensors(int number) {
  std::vector<SensorNumbers> sensors(simulator::kSensorCount);
  for (int s = 0; s < simulator::kSensorCount; ++s) {
    for (int k = 0; k < kValuesPerArray; ++k) {
      // Unsigned arithmetic wraps for large numbers, and the casts keep the low 16 bits. For
      // number 2, s 1, k 3 this is 62 + 21 + 1009 = 1092, so lightness gets 1092 and a gets 13792.
      const auto derived = static_cast<std::uint32_t>(number) * 31u + 7u * k + 1009u * s;
      sensors[s].lightness.push_back(static_cast<std::uint16_t>(derived));
      sensors[s].a.push_back(static_cast<std::uint16_t>(derived + 12700u));
      sensors[s].b.push_back(static_cast<std::uint16_t>(derived ^ 0x5a5au));
    }
  }
  // These overwrite two derived values, so the number can be read back directly: 70000 is stored
  // as 1 and 4464.
  sensors[0].lightness[0] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(number) >> 16);
  sensors[0].lightness[1] = static_cast<std::uint16_t>(number & 0xffff);
  return sensors;
}

int lNumber(const qor::iface::morv::Lab& lab) {
  // Rounds because the division by 100 is inexact: 29 arrives as 0.29, and 0.29 * 100.0 falls just
  // below 29, which a plain cast would turn into 28.
  return static_cast<int>(std::lround(lab.getL() * 100.0));
}

}  // namespace

std::shared_ptr<qor::platform::tolvik::Message> numberedMeasurement(int number) {
  return simulator::inlineColorSensorMessage({false, false, false}, numberedSensors(number));
}

// The list is in reverse order of the arrays: sensor 1's first L number is
// its last value.
std::optional<int> numberOf(const qor::iface::morv::ILSMeasurementResult& result) {
  const auto& first = result.getSensorData(1);
  // The size check also keeps the two indexed reads below in range.
  if (!result.getDataIsOk() || first.size() != kValuesPerArray) {
    return std::nullopt;
  }
  const int number =
      lNumber(first[kValuesPerArray - 1]) << 16 | lNumber(first[kValuesPerArray - 2]);
  const auto sensors = numberedSensors(number);
  for (int s = 1; s <= 4; ++s) {
    // Sensors are numbered from 1 in the result but from 0 in the vector. The comparison is exact,
    // so one differing value rejects the whole result.
    if (!sameValues(result.getSensorData(s), expectedValues(sensors[s - 1]))) {
      return std::nullopt;
    }
  }
  return number;
}

void NumberedClient::OnILSMeasurementResult(const qor::iface::morv::ILSMeasurementResult& result) {
  // Decoding happens before the lock is taken, so readers wait only for the bookkeeping.
  const auto number = numberOf(result);
  std::lock_guard<std::mutex> lock(mMutex);
  if (number) {
    mNumbers.push_back(*number);
  } else {
    ++mCorrupted;
  }
}

std::vector<int> NumberedClient::numbers() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNumbers;
}

std::size_t NumberedClient::received() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNumbers.size() + static_cast<std::size_t>(mCorrupted);
}

int NumberedClient::corrupted() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCorrupted;
}

int NumberedClient::last() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNumbers.empty() ? 0 : mNumbers.back();
}

LoadedModule::LoadedModule() {
  std::string error;
  mHost = zelk::host::ModuleHost::Load(ZELK_MODULE_LIBRARY, "ZELK_COLORCALIBRATION", error);
  EXPECT_TRUE(mHost) << error;
}

LoadedModule::~LoadedModule() {
  unload();
}

// The phases are numbered in the order in which a host calls them.
bool LoadedModule::run(qor::iface::vorel::Phase phase, std::chrono::milliseconds timeout) {
  // Set even if the phase then fails or no module is loaded. Running an earlier phase moves the
  // position back, so runThrough would repeat the phases after it.
  mNextPhase = static_cast<std::size_t>(phase) + 1;
  return mHost && mHost->runPhase(phase, timeout);
}

void LoadedModule::runThrough(qor::iface::vorel::Phase last) {
  // Does nothing when `last` has already been passed. ASSERT_TRUE leaves only this function, not
  // its caller.
  while (mNextPhase <= static_cast<std::size_t>(last)) {
    const auto phase = qor::iface::vorel::kAllPhases[mNextPhase];
    ASSERT_TRUE(run(phase)) << qor::iface::vorel::phaseName(phase);
  }
}

bool LoadedModule::runToIdle(qor::iface::vorel::Phase phase) {
  // The phase may have been confirmed earlier, so only a rise in the count shows that this run was
  // confirmed.
  const int before = confirmations(phase);
  run(phase, std::chrono::milliseconds(0));
  EXPECT_TRUE(qor::platform::tesk::waitUntilIdle(kPhaseTimeout));
  return confirmations(phase) > before;
}

std::thread::id LoadedModule::moduleThread() {
  const bool confirmed =
      mHost && mHost->runPhase(qor::iface::vorel::Phase::kPrepare, kPhaseTimeout);
  EXPECT_TRUE(confirmed);
  return confirmed ? mHost->confirmations().back().thread : std::thread::id();
}

int LoadedModule::confirmations(qor::iface::vorel::Phase phase) {
  if (!mHost) {
    return 0;
  }
  const auto all = mHost->confirmations();
  return static_cast<int>(std::count_if(all.begin(), all.end(), [phase](const auto& confirmation) {
    return confirmation.phase == phase;
  }));
}

void LoadedModule::startWith(
    const std::vector<std::shared_ptr<qor::iface::morv::IILSMeasurementClient>>& clients) {
  runThrough(qor::iface::vorel::Phase::kInfraRegister);
  const auto server = ilsMeasurementServer();
  // Without a server this returns before kStart, so the module is not started.
  ASSERT_TRUE(server);
  for (const auto& client : clients) {
    server->Subscribe(client);
  }
  runThrough(qor::iface::vorel::Phase::kStart);
}

void LoadedModule::finish() {
  runThrough(qor::iface::vorel::Phase::kTerminate);
  unload();
}

void LoadedModule::unload() {
  // The reset makes a second call harmless, as when the destructor follows finish().
  if (mHost) {
    mHost->unload();
    mHost.reset();
  }
}

std::shared_ptr<qor::iface::morv::IILSMeasurementServer> ilsMeasurementServer() {
  const auto server = qor::iface::morv::IMorv::Connect()->GetColorCalibrationServer();
  EXPECT_TRUE(server);
  return server ? server->GetILSMeasurementServer() : nullptr;
}

PrinterStateAnswer::PrinterStateAnswer(std::vector<int> reasons) {
  qor::platform::tolvik::Engine::instance().setRequestHandler(
      simulator::kPrinterStateRequestId,
      [reasons = std::move(reasons)](qor::iface::tolvik::IMessage&) {
        return simulator::printerStateReply(3, 4, reasons);
      });
}

PrinterStateAnswer::~PrinterStateAnswer() {
  // Clears the handler instead of restoring an earlier one, so the lifetimes of two such objects
  // must not overlap.
  qor::platform::tolvik::Engine::instance().setRequestHandler(simulator::kPrinterStateRequestId,
                                                              nullptr);
}

void expectNoThreadLeft(const std::optional<std::vector<ProcessThread>>& threadsBefore) {
  EXPECT_TRUE(waitForNoModuleThread()) << moduleThreadsAlive();
  // Without a baseline only the module threads are checked. With one, ending below it also passes.
  if (threadsBefore) {
    const int before = static_cast<int>(threadsBefore->size());
    EXPECT_TRUE(waitForThreadCountAtMost(before))
        << processThreadCount().value_or(0) << " threads, " << before << " before; "
        << moduleThreadsAlive()
        << "; beyond those before: " << describeThreadsBeyond(*threadsBefore);
  }
}

}  // namespace zelk::testing
