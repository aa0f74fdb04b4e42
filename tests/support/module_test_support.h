// What the tests of the module share, from its unit tests to the stress
// tests and the benchmarks: recorders of the module's output (results
// delivered to clients, error reports) and the numbers that the engine's
// messages carry (built with engine_message_catalog.h).
#ifndef ZELK_TESTS_SUPPORT_MODULE_TEST_SUPPORT_H_
#define ZELK_TESTS_SUPPORT_MODULE_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine_message_catalog.h"
#include "locked_log.h"
#include "measurement.h"
#include "measurement_runtime.h"

namespace zelk::testing {

using qor::iface::morv::Error;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;

constexpr int kWatchedReason = 0x1230021;

using ResultLog = LockedLog<ILSMeasurementResult>;

// A measurement client that keeps a copy of every result it receives: the
// module delivers on its active object, the test reads on its own thread,
// and the log is locked. Held by the test and, while subscribed, by the
// module's registry.
class CollectingClient : public qor::iface::morv::IILSMeasurementClient {
 public:
  void OnILSMeasurementResult(const ILSMeasurementResult& result) override { mLog.add(result); }
  std::vector<ILSMeasurementResult> results() const { return mLog.items(); }

 private:
  ResultLog mLog;
};

// One error report as the measurement interface received it; a value.
struct ErrorReport {
  std::string serverName;
  Error error;
};

// Records every error report while it exists. Made and destroyed on the
// test's thread, which owns it; reports arrive on the reporting thread, into
// a locked log.
class ErrorReportLog {
 public:
  ErrorReportLog()
      : mPrevious(qor::platform::morv::setErrorObserver(
            [this](const std::string& serverName, const Error& error) {
              mReports.add({serverName, error});
            })) {}
  ~ErrorReportLog() { qor::platform::morv::setErrorObserver(std::move(mPrevious)); }

  ErrorReportLog(const ErrorReportLog&) = delete;
  ErrorReportLog& operator=(const ErrorReportLog&) = delete;

  std::vector<ErrorReport> reports() const { return mReports.items(); }

 private:
  LockedLog<ErrorReport> mReports;
  qor::platform::morv::ErrorObserver mPrevious;
};

using zelk::simulator::SensorNumbers;

// `count` numbers per array, distinct per sensor, array and position.
inline SensorNumbers sensorNumbers(int sensor, int count) {
  SensorNumbers numbers;
  for (int k = 0; k < count; ++k) {
    numbers.lightness.push_back(static_cast<std::uint16_t>(1000 * sensor + k));
    numbers.a.push_back(static_cast<std::uint16_t>(12000 + 100 * sensor + k));
    numbers.b.push_back(static_cast<std::uint16_t>(30000 + 1000 * sensor + k));
  }
  return numbers;
}

// All four sensors with `count` numbers per array.
inline std::vector<SensorNumbers> fourSensors(int count) {
  return {sensorNumbers(1, count), sensorNumbers(2, count), sensorNumbers(3, count),
          sensorNumbers(4, count)};
}

// The values a client should receive for `numbers`: last position first.
inline std::vector<Lab> expectedValues(const SensorNumbers& numbers) {
  std::vector<Lab> values;
  for (std::size_t i = numbers.lightness.size(); i-- > 0;) {
    Lab lab;
    lab.setL(numbers.lightness[i] / 100.0);
    lab.setA(numbers.a[i] / 100.0 - 127.0);
    lab.setB(numbers.b[i] / 100.0 - 127.0);
    values.push_back(lab);
  }
  return values;
}

inline bool sameValues(const std::vector<Lab>& left, const std::vector<Lab>& right) {
  if (left.size() != right.size()) {
    return false;
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].getL() != right[i].getL() || left[i].getA() != right[i].getA() ||
        left[i].getB() != right[i].getB()) {
      return false;
    }
  }
  return true;
}

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_MODULE_TEST_SUPPORT_H_
