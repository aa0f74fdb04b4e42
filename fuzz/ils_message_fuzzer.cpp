// Feeds the module's inline color sensor handler one engine message per
// input: any message id, any field of any kind, byte arrays of any length
// with a reported length that may exceed the storage or be negative. The
// result that reaches the registry's client is checked against the message.
//
// Input: a byte whose low bit picks the id (0: 20533, 1: an int32 follows),
// a byte whose value % 8 gives the fields after the eighteenth, then the
// fields (fuzz_input.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessorclient.h"
#include "engine_message_catalog.h"
#include "fuzz_input.h"
#include "measurement.h"
#include "state.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

namespace colorcalibration = qor::brulo::zelk::colorcalibration;
namespace morv = qor::iface::morv;
using zelk::fuzz::FuzzInput;
using zelk::fuzz::Message;
using zelk::fuzz::require;
namespace simulator = zelk::simulator;

// Keeps the last result it received; runs on the active object's thread, read
// by the fuzzer's thread after the handler's task has finished.
class LastResultClient : public morv::IILSMeasurementClient {
 public:
  void OnILSMeasurementResult(const morv::ILSMeasurementResult& result) override {
    ++mDeliveries;
    mResult = result;
  }

  int mDeliveries = 0;
  morv::ILSMeasurementResult mResult;
};

// The module's registry and accessor client on an active object of their
// own, made once for the whole run.
struct Module {
  Module() {
    zelk::testing::runOn(*mActive, [this] {
      mState->addClient(mClient);
      mAccessorClient =
          std::make_shared<colorcalibration::ColorCalibrationAccessorClient>(mActive, mState);
    });
  }

  zelk::testing::TraceCapture mCapture;
  std::shared_ptr<qor::iface::tesk::IActiveObject> mActive =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("FUZZ_ILS");
  std::shared_ptr<colorcalibration::State> mState =
      std::make_shared<colorcalibration::State>(mActive);
  std::shared_ptr<LastResultClient> mClient = std::make_shared<LastResultClient>();
  std::shared_ptr<colorcalibration::ColorCalibrationAccessorClient> mAccessorClient;
};

// The big-endian numbers that the module may decode from one array: no more
// than its reported length and its storage both hold.
std::vector<std::uint16_t> decodableNumbers(Message& message, int field) {
  int length = 0;
  const std::vector<int> storage = message.GetByteArray(field, length);
  const std::size_t storageBytes = storage.size() * sizeof(int);
  const std::size_t usable =
      std::min(length > 0 ? static_cast<std::size_t>(length) : 0, storageBytes);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(storage.data());
  std::vector<std::uint16_t> numbers(usable / 2);
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    numbers[k] = static_cast<std::uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  }
  return numbers;
}

bool isExpectedSize(int length) {
  return length == 32 || length == 38 || length == 46;
}

int reportedLength(Message& message, int field) {
  int length = 0;
  message.GetByteArray(field, length);
  return length;
}

// The size and consistency reports that decoding the sensor must make.
struct ExpectedReports {
  int lSize = 0;
  int aSize = 0;
  int bSize = 0;
  int inconsistent = 0;
};

// Checks one sensor's list: as many values as all three arrays hold, last
// position first, each scaled from its numbers.
void checkSensor(Message& message,
                 const std::vector<morv::Lab>& values,
                 const simulator::SensorFields& fields,
                 ExpectedReports& reports) {
  const auto l = decodableNumbers(message, fields.lightness);
  const auto a = decodableNumbers(message, fields.a);
  const auto b = decodableNumbers(message, fields.b);
  const std::size_t count = std::min({l.size(), a.size(), b.size()});
  require(values.size() == count, "a sensor's list holds as many values as every array");
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t i = count - 1 - j;
    require(values[j].getL() == l[i] / 100.0, "L is u / 100");
    require(values[j].getA() == a[i] / 100.0 - 127.0, "a is u / 100 - 127");
    require(values[j].getB() == b[i] / 100.0 - 127.0, "b is u / 100 - 127");
  }
  const int lLength = reportedLength(message, fields.lightness);
  const int aLength = reportedLength(message, fields.a);
  const int bLength = reportedLength(message, fields.b);
  reports.lSize += !isExpectedSize(lLength);
  reports.aSize += !isExpectedSize(aLength);
  reports.bSize += !isExpectedSize(bLength);
  reports.inconsistent += lLength != aLength || lLength != bLength;
}

void checkResult(Module& module, Message& message) {
  require(module.mClient->mDeliveries == 1, "every message yields exactly one result");
  const morv::ILSMeasurementResult& result = module.mClient->mResult;
  const bool dataNotValid = message.GetBool(simulator::kDataNotValidField);
  require(result.getDataIsOk() == !dataNotValid, "data-is-ok is the negation of field 0");
  require(result.getIsFirstMeasurementOfJob() == message.GetBool(simulator::kFirstOfJobField),
          "first-of-job is field 1");
  require(result.getIsLastMeasurementOfJob() == message.GetBool(simulator::kLastOfJobField),
          "last-of-job is field 2");

  ExpectedReports reports;
  for (int sensor = 0; sensor < simulator::kSensorCount; ++sensor) {
    // The result numbers its sensors from 1.
    const auto& values = result.getSensorData(sensor + 1);
    if (dataNotValid) {
      require(values.empty(), "invalid data carry no sensor values");
    } else {
      checkSensor(message, values, simulator::sensorFields(sensor), reports);
    }
  }
  const std::vector<std::string> fatals = module.mCapture.fatalMessages();
  const auto reported = [&fatals](const char* message) {
    return static_cast<int>(std::count(fatals.begin(), fatals.end(), message));
  };
  require(reported("Unexpected accessor event_message") ==
              (message.GetId() != simulator::kInlineColorSensorMessageId ? 1 : 0),
          "another id is reported once");
  require(reported("Unexpected ILS L-data size received!") == reports.lSize,
          "one L size report per sensor with a bad L length");
  require(reported("Unexpected ILS a-data size received!") == reports.aSize,
          "one a size report per sensor with a bad a length");
  require(reported("Unexpected ILS b-data size received!") == reports.bSize,
          "one b size report per sensor with a bad b length");
  require(reported("Inconsistent ILS data received!") == reports.inconsistent,
          "one consistency report per sensor with unequal lengths");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Module module;
  FuzzInput input(data, size);
  const int id = (input.byte() & 1) != 0 ? input.int32() : simulator::kInlineColorSensorMessageId;
  const int fieldCount = simulator::kInlineColorSensorFieldCount + input.byte() % 8;
  const std::shared_ptr<Message> message = zelk::fuzz::readMessage(input, id, fieldCount);

  module.mCapture.clear();
  module.mClient->mDeliveries = 0;
  zelk::testing::runOn(*module.mActive, [&] {
    module.mAccessorClient->onAccessorEvent_ac_cm_notify_inline_color_sensor_value(message);
  });
  checkResult(module, *message);
  return 0;
}
