// What the tests of the module share, from its unit tests to the stress
// tests and the benchmarks: recorders of the module's output (results
// delivered to clients, error reports) and builders of the engine's messages.
#ifndef ZELK_TESTS_SUPPORT_MODULE_TEST_SUPPORT_H_
#define ZELK_TESTS_SUPPORT_MODULE_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "fake_ils_message.h"
#include "locked_log.h"
#include "measurement.h"
#include "measurement_runtime.h"

namespace zelk::testing {

using qor::iface::morv::Error;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;

constexpr int kInlineColorSensorValueId = 20533;
constexpr int kComponentStateId = 20531;
constexpr int kGetPrinterStateId = 54;
constexpr int kWatchedReason = 0x1230021;

using ResultLog = LockedLog<ILSMeasurementResult>;

// A measurement client that keeps a copy of every result it receives.
class CollectingClient : public qor::iface::morv::IILSMeasurementClient {
 public:
  void OnILSMeasurementResult(const ILSMeasurementResult& result) override { mLog.add(result); }
  std::vector<ILSMeasurementResult> results() const { return mLog.items(); }

 private:
  ResultLog mLog;
};

// One error report as the measurement interface received it.
struct ErrorReport {
  std::string serverName;
  Error error;
};

// Records every error report while it exists.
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

// The 16-bit numbers of one sensor's L, a and b arrays.
struct SensorNumbers {
  std::vector<std::uint16_t> l;
  std::vector<std::uint16_t> a;
  std::vector<std::uint16_t> b;
};

// `count` numbers per array, distinct per sensor, array and position.
inline SensorNumbers sensorNumbers(int sensor, int count) {
  SensorNumbers numbers;
  for (int k = 0; k < count; ++k) {
    numbers.l.push_back(static_cast<std::uint16_t>(1000 * sensor + k));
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
  for (std::size_t i = numbers.l.size(); i-- > 0;) {
    Lab lab;
    lab.setL(numbers.l[i] / 100.0);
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

inline qor::platform::tolvik::Message::Bytes encodeArray(
    const std::vector<std::uint16_t>& numbers) {
  return {bigEndianBytes(numbers), std::nullopt};
}

// An inline color sensor message as the engine sends it: the three flags and,
// for each sensor, its L, a and b arrays in fields 3 + 4 * (sensor - 1) on.
inline std::shared_ptr<qor::platform::tolvik::Message> ilsMessage(
    bool dataNotValid,
    bool firstOfJob,
    bool lastOfJob,
    const std::vector<SensorNumbers>& sensors) {
  auto message = std::make_shared<qor::platform::tolvik::Message>(kInlineColorSensorValueId);
  message->setField(0, dataNotValid);
  message->setField(1, firstOfJob);
  message->setField(2, lastOfJob);
  for (std::size_t s = 0; s < sensors.size(); ++s) {
    const int first = 3 + 4 * static_cast<int>(s);
    message->setField(first, encodeArray(sensors[s].l));
    message->setField(first + 1, encodeArray(sensors[s].a));
    message->setField(first + 2, encodeArray(sensors[s].b));
  }
  return message;
}

// Fields 1, 2, 3 and 4 on: two state values, the count of reasons and up to
// `maxReasons` of them, as notifications (20) and replies (255) carry them.
inline void setStateFields(qor::platform::tolvik::Message& message,
                           int firstState,
                           int secondState,
                           const std::vector<int>& reasons,
                           std::size_t maxReasons) {
  message.setField(1, firstState);
  message.setField(2, secondState);
  message.setField(3, static_cast<int>(reasons.size()));
  for (std::size_t i = 0; i < reasons.size() && i < maxReasons; ++i) {
    message.setField(4 + static_cast<int>(i), reasons[i]);
  }
}

inline std::shared_ptr<qor::platform::tolvik::Message> componentStateMessage(
    int component,
    int firstState,
    int secondState,
    const std::vector<int>& reasons) {
  auto message = std::make_shared<qor::platform::tolvik::Message>(kComponentStateId);
  message->setField(0, component);
  setStateFields(*message, firstState, secondState, reasons, 20);
  return message;
}

inline std::shared_ptr<qor::platform::tolvik::Message>
printerStateReply(int firstState, int secondState, const std::vector<int>& reasons) {
  auto reply = std::make_shared<qor::platform::tolvik::Message>(kGetPrinterStateId);
  setStateFields(*reply, firstState, secondState, reasons, 255);
  return reply;
}

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_MODULE_TEST_SUPPORT_H_
