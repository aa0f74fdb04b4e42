/*
 * Connects to the accessor, turns its color sensor messages into measurement results for the
 * state's clients, and files an Error when a watched component reports a watched reason.
 * Connecting subscribes two handlers that hold the client weakly and pass events to member
 * functions, which require the active object's thread. A sensor message is decoded from packed
 * 16-bit values to Lab values and handed to the shared state. A client serves one connection:
 * after disconnecting, it cannot connect again.
 */
#include "accessorclient.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "report_functions.h"
#include "state.h"
#include "trace.h"
#include "zelk_accessor.h"

namespace qor::brulo::zelk::colorcalibration {

namespace {

// The Error filed for the watched reason: a device fault of the controller.
constexpr auto kErrorType = morv::ErrorType::kDeviceFault;
constexpr char kErrorMri[] = "/controller";
constexpr char kErrorCode[] = "11592";

// Lengths are in bytes at two bytes per value, so these stand for 16, 19 or 23 values.
bool isExpectedArraySize(int length) {
  return length == 32 || length == 38 || length == 46;
}

// One sensor's fields and the result's setter for its values; the table
// below is constant.
struct SensorFields {
  // Field indexes within the message, one array for each of L, a and b.
  int l;
  int a;
  int b;
  void (morv::ILSMeasurementResult::*setData)(std::vector<morv::Lab>);
};

constexpr SensorFields kSensors[] = {
    {3, 4, 5, &morv::ILSMeasurementResult::setSensor1Data},
    {7, 8, 9, &morv::ILSMeasurementResult::setSensor2Data},
    {11, 12, 13, &morv::ILSMeasurementResult::setSensor3Data},
    {15, 16, 17, &morv::ILSMeasurementResult::setSensor4Data},
};

// The message's flag is negative: true here becomes setDataIsOk(false).
constexpr int kDataNotValidField = 0;
constexpr int kFirstOfJobField = 1;
constexpr int kLastOfJobField = 2;

}  // namespace

ColorCalibrationAccessorClient::ColorCalibrationAccessorClient(
    std::shared_ptr<tesk::IActiveObject> activeObject,
    std::shared_ptr<IState> state)
    : mActiveObject(activeObject), mInner(activeObject) {
  // The inner data is confined to the active object's thread, so construct the client there.
  // Subscribing has to wait for vorel_connect(), because weak_from_this() is still empty during
  // construction.
  InnerData* data = mInner.get();
  data->mState = std::move(state);
  data->mAccessorClient = std::make_shared<AccessorClient>(mActiveObject);
}

ColorCalibrationAccessorClient::~ColorCalibrationAccessorClient() {
  // Off the active object's thread (the library being unloaded) the confined
  // data cannot be used; the handlers' weak references still keep events away.
  if (!mActiveObject || !mActiveObject->isCurrentThread()) {
    return;
  }
  InnerData* data = mInner.get();
  // This flag also guards the pointer: vorel_disconnect() resets the accessor client and clears
  // the flag together.
  if (data->mConnected) {
    data->mAccessorClient->vorel_disconnect();
  }
}

void ColorCalibrationAccessorClient::vorel_connect() {
  InnerData* data = mInner.get();
  if (!data->mAccessorClient) {
    QOR_FATAL(report_function::kClientConnect,
              "Already disconnected: a client serves one connection");
    return;
  }
  if (data->mConnected) {
    QOR_FATAL(report_function::kClientConnect, "Already connected");
    return;
  }
  // On failure mConnected stays false and the accessor client is kept, so the call can be
  // repeated.
  if (!data->mAccessorClient->vorel_connect(kSessionName)) {
    return;
  }
  // A shared pointer here would let the handlers keep this client alive. The client must itself be
  // owned by a shared_ptr; otherwise the weak one is empty and events are silently dropped.
  const std::weak_ptr<ColorCalibrationAccessorClient> self = weak_from_this();
  data->mAccessorClient->subscribe(
      kInlineColorSensorValueId, [self](std::shared_ptr<tolvik::IMessage> message) {
        if (const auto client = self.lock()) {
          client->onAccessorEvent_ac_cm_notify_inline_color_sensor_value(std::move(message));
        }
      });
  data->mAccessorClient->subscribe_component_state_updates(
      [self](int component, int firstState, int secondState, std::vector<int> reasons) {
        if (const auto client = self.lock()) {
          client->onAccessorEvent_ac_cm_notify_component_state_2(component, firstState, secondState,
                                                                 std::move(reasons));
        }
      });
  data->mConnected = true;
}

void ColorCalibrationAccessorClient::vorel_disconnect() {
  InnerData* data = mInner.get();
  if (!data->mAccessorClient) {
    QOR_FATAL(report_function::kClientDisconnect, "Already disconnected");
    return;
  }
  data->mAccessorClient->vorel_disconnect();
  // Dropping the accessor client is what makes the disconnect final: a later connect or disconnect
  // finds it null and reports that. This holds even if the client had never connected.
  data->mAccessorClient.reset();
  data->mConnected = false;
}

void ColorCalibrationAccessorClient::onAccessorEvent_ac_cm_notify_inline_color_sensor_value(
    std::shared_ptr<tolvik::IMessage> message) {
  QOR_REQUIRE_ACTIVE_OBJECT_THREAD(mActiveObject, report_function::kClientInlineColorSensor);
  if (message->GetId() != kInlineColorSensorValueId) {
    QOR_FATAL(report_function::kClientInlineColorSensor, "Unexpected accessor event_message");
  }
  morv::ILSMeasurementResult result;
  const bool dataNotValid = message->GetBool(kDataNotValidField);
  result.setDataIsOk(!dataNotValid);
  result.setIsFirstMeasurementOfJob(message->GetBool(kFirstOfJobField));
  result.setIsLastMeasurementOfJob(message->GetBool(kLastOfJobField));
  // Invalid data leaves the sensor values unset, but the result is still sent, so clients learn of
  // the failed measurement and of the job's first and last marks.
  if (!dataNotValid) {
    for (const SensorFields& sensor : kSensors) {
      (result.*sensor.setData)(parseLabValues(message, sensor.l, sensor.a, sensor.b));
    }
  }
  mInner.get()->mState->notifyClients(std::move(result));
}

void ColorCalibrationAccessorClient::onAccessorEvent_ac_cm_notify_component_state_2(
    int component,
    [[maybe_unused]] int firstState,
    [[maybe_unused]] int secondState,
    std::vector<int> reasons) {
  QOR_REQUIRE_ACTIVE_OBJECT_THREAD(mActiveObject, report_function::kClientComponentState);
  if (component != kWatchedComponent) {
    return;
  }
  // No memory of earlier updates is kept, so each update from the watched component that lists the
  // reason files another Error, whatever the two states are.
  if (std::find(reasons.begin(), reasons.end(), kWatchedReason) == reasons.end()) {
    return;
  }
  reportWatchedReason();
}

// A fresh connection per report: nothing of the measurement interface is
// kept between updates.
void ColorCalibrationAccessorClient::reportWatchedReason() {
  morv::Error error;
  error.setType(kErrorType);
  error.setMri(kErrorMri);
  error.setCode(kErrorCode);
  auto connection = morv::IMorv::Connect();
  // If either the connection or the reporter is missing, the Error is dropped after a fatal
  // report; nothing queues it for another try.
  if (!connection) {
    QOR_FATAL(report_function::kClientComponentState,
              "Error not filed: no measurement interface connection");
    return;
  }
  auto reporter = connection->GetErrorReporter(kErrorServerName);
  if (!reporter) {
    QOR_FATAL(report_function::kClientComponentState, "Error not filed: no error reporter for %s",
              kErrorServerName);
    return;
  }
  reporter->ReportError(error);
}

std::vector<morv::Lab> ColorCalibrationAccessorClient::parseLabValues(
    std::shared_ptr<tolvik::IMessage> message,
    int lField,
    int aField,
    int bField) {
  int lLength = 0;
  int aLength = 0;
  int bLength = 0;
  // These vectors hold the packed bytes that the Uint16Values below point into, so they must stay
  // alive until the loop ends.
  const std::vector<int> lStorage = message->GetByteArray(lField, lLength);
  const std::vector<int> aStorage = message->GetByteArray(aField, aLength);
  const std::vector<int> bStorage = message->GetByteArray(bField, bLength);

  // The size checks only report and have no return of their own; the smallest count below keeps
  // the loop within bounds.
  if (!isExpectedArraySize(lLength)) {
    QOR_FATAL(report_function::kClientParseLabValues, "Unexpected ILS L-data size received!");
  }
  if (!isExpectedArraySize(aLength)) {
    QOR_FATAL(report_function::kClientParseLabValues, "Unexpected ILS a-data size received!");
  }
  if (!isExpectedArraySize(bLength)) {
    QOR_FATAL(report_function::kClientParseLabValues, "Unexpected ILS b-data size received!");
  }
  if (lLength != aLength || lLength != bLength) {
    QOR_FATAL(report_function::kClientParseLabValues, "Inconsistent ILS data received!");
  }

  const Uint16Values l = parseUint16Values(lStorage, lLength);
  const Uint16Values a = parseUint16Values(aStorage, aLength);
  const Uint16Values b = parseUint16Values(bStorage, bLength);

  // The count comes from the L array; shorter a or b arrays (already
  // reported) limit it, so that no value is made up or read from beyond them.
  const std::size_t count = std::min({l.count, a.count, b.count});
  std::vector<morv::Lab> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Fills from the back, reversing the order received: with 16 values, the first goes to index
    // 15.
    morv::Lab& lab = values[count - 1 - i];
    // Raw values are hundredths, with a and b shifted by 127 so that unsigned numbers can carry
    // negatives: L 5000 becomes 50.0, a 13950 becomes 12.5, and b 12700 becomes 0.
    lab.setL(l[i] / 100.0);
    lab.setA(a[i] / 100.0 - 127.0);
    lab.setB(b[i] / 100.0 - 127.0);
  }
  return values;
}

// Returns a view, not a copy, of bytes packed into ints. With 4-byte ints, 38 bytes need 10 ints
// and give 19 values; if only 8 ints came, the length is cut to 32 bytes and 16 values.
ColorCalibrationAccessorClient::Uint16Values ColorCalibrationAccessorClient::parseUint16Values(
    const std::vector<int>& storage,
    int length) {
  const std::size_t storageBytes = storage.size() * sizeof(int);
  // A negative length must become 0 before the cast, which would otherwise turn it into a huge
  // size.
  std::size_t usableBytes = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (usableBytes > storageBytes) {
    QOR_FATAL(report_function::kClientParseUint16Values,
              "ILS data array holds %zu bytes, fewer than its length %d", storageBytes, length);
    usableBytes = storageBytes;
  }
  // Reading the ints through unsigned char is allowed by the aliasing rules. Halving drops an odd
  // last byte.
  return {reinterpret_cast<const unsigned char*>(storage.data()), usableBytes / 2};
}

}  // namespace qor::brulo::zelk::colorcalibration
