// Test clients of the ILS measurement service that record what they receive.
#ifndef ZELK_TESTS_SUPPORT_RECORDING_CLIENT_H_
#define ZELK_TESTS_SUPPORT_RECORDING_CLIENT_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "locked_log.h"
#include "measurement.h"

namespace zelk::testing {

using qor::iface::morv::IILSMeasurementClient;
using qor::iface::morv::ILSMeasurementResult;

// A result that carries `sequence` as the L of its one sensor-1 value, so
// that a delivery tells which result it was.
inline ILSMeasurementResult makeResult(int sequence) {
  qor::iface::morv::Lab lab;
  lab.setL(sequence);
  ILSMeasurementResult result;
  result.setDataIsOk(true);
  result.setSensor1Data({lab});
  return result;
}

// One call of OnILSMeasurementResult, as the client saw it; a value. Its
// pointers tell the client and the result apart and own nothing.
struct Delivery {
  std::string label;
  const IILSMeasurementClient* client;
  const ILSMeasurementResult* result;
  int sequence;
};

// The deliveries of several clients, in the order in which they were made.
// Written on the active object's thread, read by the test's thread, through
// a locked log. Shared by the test and its clients.
class DeliveryLog {
 public:
  void add(Delivery delivery) { mDeliveries.add(std::move(delivery)); }

  std::vector<Delivery> deliveries() const { return mDeliveries.items(); }

  // The labels of the clients that received result `sequence`, in order.
  std::string labelsOf(int sequence) const {
    std::string labels;
    for (const auto& delivery : deliveries()) {
      labels += delivery.sequence == sequence ? delivery.label : "";
    }
    return labels;
  }

 private:
  LockedLog<Delivery> mDeliveries;
};

// Logs every result it receives under its label, then runs `onResult`, if
// any, with the result (which may throw or call back into the module), on
// the delivering thread: the registry's active object, not the test's. Its
// fields never change. Held by the test and, while subscribed, by the
// module's registry.
class RecordingClient : public IILSMeasurementClient {
 public:
  using OnResult = std::function<void(const ILSMeasurementResult&)>;

  RecordingClient(std::string label, std::shared_ptr<DeliveryLog> log, OnResult onResult = {})
      : mLabel(std::move(label)), mLog(std::move(log)), mOnResult(std::move(onResult)) {}

  void OnILSMeasurementResult(const ILSMeasurementResult& result) override {
    const auto& values = result.getSensorData(1);
    mLog->add({mLabel, this, &result, values.empty() ? 0 : static_cast<int>(values[0].getL())});
    if (mOnResult) {
      mOnResult(result);
    }
  }

 private:
  const std::string mLabel;
  const std::shared_ptr<DeliveryLog> mLog;
  const OnResult mOnResult;
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_RECORDING_CLIENT_H_
