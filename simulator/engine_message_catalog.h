// The printer engine's side of the accessor messages that the module
// receives and sends: their ids, their field layouts, and builders of the
// messages as the engine sends them. zelk-host's scenarios, the tests, the
// fuzzers and the benchmarks build every engine message here.
//
// It has a folder of its own beside platform/ rather than in it: the
// platform libraries are what the module runs on, and the accessor messaging
// library (platform/tolvik) carries messages of any id without knowing their
// layouts. Nor does it belong to host/, since tests, fuzzers and benchmarks
// build the same messages without the host. The module never links it: its
// decoder keeps constants of its own, so that messages built here check the
// decoder instead of agreeing with it by construction.
//
// Everything here is stateless and safe on any thread; each builder returns
// a new message that its caller owns.
#ifndef ZELK_SIMULATOR_ENGINE_MESSAGE_CATALOG_H_
#define ZELK_SIMULATOR_ENGINE_MESSAGE_CATALOG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine.h"

namespace zelk::simulator {

using qor::platform::tolvik::Message;

// "ac_cm_notify_inline_color_sensor_value", an event.
inline constexpr int kInlineColorSensorMessageId = 20533;
// "ac_cm_notify_component_state_2", an event.
inline constexpr int kComponentStateMessageId = 20531;
// "ac_cm_get_printer_state_2": the module's request, and the engine's reply
// to it, which carries the same id.
inline constexpr int kPrinterStateRequestId = 54;

// The inline color sensor message: three flags, then each sensor's L, a and
// b byte arrays, with one unused field after each sensor's b array.
inline constexpr int kDataNotValidField = 0;
inline constexpr int kFirstOfJobField = 1;
inline constexpr int kLastOfJobField = 2;
inline constexpr int kSensorCount = 4;

// The fields of one sensor's L, a and b arrays; a value, copied freely.
struct SensorFields {
  int lightness;
  int a;
  int b;
};

// Sensor `sensor` (0 to 3): its arrays in fields 3 + 4 sensor to 5 + 4 sensor.
constexpr SensorFields sensorFields(int sensor) {
  const int lightness = 3 + 4 * sensor;
  return {lightness, lightness + 1, lightness + 2};
}

// The fields up to the last sensor's b array, all that the module reads.
inline constexpr int kInlineColorSensorFieldCount = sensorFields(kSensorCount - 1).b + 1;

// The component-state notification and the printer-state reply: the
// component (the reply leaves field 0 empty), the two state values, the
// number of reasons, then the reasons, reason i in field 4 + i.
inline constexpr int kComponentField = 0;
inline constexpr int kFirstStateField = 1;
inline constexpr int kSecondStateField = 2;
inline constexpr int kReasonCountField = 3;

constexpr int reasonField(int reason) {
  return 4 + reason;
}

// A notification carries at most this many reasons; a longer list is
// announced by its count alone. The reply carries every reason.
inline constexpr std::size_t kNotifiedReasonLimit = 20;

// One sensor's L, a and b values as the engine encodes them, one 16-bit
// number per value (L x 100, (a + 127) x 100, (b + 127) x 100); number k
// of the three arrays together make one value. A value, copied freely.
struct SensorNumbers {
  std::vector<std::uint16_t> lightness;
  std::vector<std::uint16_t> a;
  std::vector<std::uint16_t> b;
};

// The numbers as a byte array: most significant byte first.
std::vector<std::uint8_t> bigEndianBytes(const std::vector<std::uint16_t>& numbers);

// The flags of an inline color sensor message; a value, copied freely.
struct MeasurementFlags {
  bool dataNotValid = false;
  bool firstOfJob = false;
  bool lastOfJob = false;
};

// An inline color sensor message with `flags` and the arrays of `sensors`,
// the first sensor's from field 3 on; without sensors it carries only the
// flags.
std::shared_ptr<Message> inlineColorSensorMessage(const MeasurementFlags& flags,
                                                  std::span<const SensorNumbers> sensors = {});

// A component-state notification: its count is the number of `reasons`, of
// which it carries the first kNotifiedReasonLimit.
std::shared_ptr<Message> componentStateMessage(int component,
                                               int firstState,
                                               int secondState,
                                               const std::vector<int>& reasons);

// The reply to a printer-state request, with every one of `reasons`.
std::shared_ptr<Message> printerStateReply(int firstState,
                                           int secondState,
                                           const std::vector<int>& reasons);

// A message with id `id` laid out as a component-state notification, with
// `component` in field 0, that announces `claimedCount` reasons and carries
// `reasonFields`, whatever the count says: for a notification or a reply
// whose count and reasons disagree.
std::shared_ptr<Message> stateMessageClaiming(int id,
                                              int component,
                                              int firstState,
                                              int secondState,
                                              int claimedCount,
                                              const std::vector<int>& reasonFields);

}  // namespace zelk::simulator

#endif  // ZELK_SIMULATOR_ENGINE_MESSAGE_CATALOG_H_
