/*
 * Turns sensor numbers and state values into the engine's messages, where the position of a field
 * gives it its meaning. Sensor messages are filled here in field order, their arrays packed by
 * bigEndianBytes, while the three state builders differ only in the id, field 0, count and reasons
 * that they hand to the shared stateMessage. The count travels apart from the reasons, so a
 * message can announce more or fewer than it carries.
 */
#include "engine_message_catalog.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace zelk::simulator {
namespace {

using Field = Message::Field;

Field byteArray(const std::vector<std::uint16_t>& numbers) {
  return Message::Bytes{bigEndianBytes(numbers), std::nullopt};
}

// Fields 0 to 3 and then `reasonFields` from field 4 on.
std::shared_ptr<Message> stateMessage(int id,
                                      Field first,
                                      int firstState,
                                      int secondState,
                                      int count,
                                      std::span<const int> reasonFields) {
  std::vector<Field> fields;
  // reasonField(0) is 4, the number of fixed fields, so a message with 20 reasons reserves 24.
  fields.reserve(static_cast<std::size_t>(reasonField(0)) + reasonFields.size());
  fields.push_back(std::move(first));
  fields.emplace_back(firstState);
  fields.emplace_back(secondState);
  fields.emplace_back(count);
  // Reason i lands in field 4 + i only because exactly four fields were pushed before it.
  fields.insert(fields.end(), reasonFields.begin(), reasonFields.end());
  return std::make_shared<Message>(id, std::move(fields));
}

}  // namespace

std::vector<std::uint8_t> bigEndianBytes(const std::vector<std::uint16_t>& numbers) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(numbers.size() * 2);
  for (const std::uint16_t number : numbers) {
    // For example 12700, an a of 0, is 0x319C and becomes the bytes 0x31 and 0x9C.
    bytes.push_back(static_cast<std::uint8_t>(number >> 8));
    bytes.push_back(static_cast<std::uint8_t>(number & 0xFF));
  }
  return bytes;
}

std::shared_ptr<Message> inlineColorSensorMessage(const MeasurementFlags& flags,
                                                  std::span<const SensorNumbers> sensors) {
  std::vector<Field> fields{flags.dataNotValid, flags.firstOfJob, flags.lastOfJob};
  if (!sensors.empty()) {
    fields.reserve(static_cast<std::size_t>(kInlineColorSensorFieldCount));
  }
  for (std::size_t sensor = 0; sensor < sensors.size(); ++sensor) {
    // Sensor 1 starts at field 7 while sensor 0 ended at field 5, so the resize adds field 6 as an
    // empty one. For sensor 0 it changes nothing, as the three flags are already there.
    const SensorFields at = sensorFields(static_cast<int>(sensor));
    // Leaves empty the unused field before every sensor but the first.
    fields.resize(static_cast<std::size_t>(at.lightness));
    fields.push_back(byteArray(sensors[sensor].lightness));
    fields.push_back(byteArray(sensors[sensor].a));
    fields.push_back(byteArray(sensors[sensor].b));
  }
  return std::make_shared<Message>(kInlineColorSensorMessageId, std::move(fields));
}

std::shared_ptr<Message> componentStateMessage(int component,
                                               int firstState,
                                               int secondState,
                                               const std::vector<int>& reasons) {
  // The span only views the caller's list. With 21 reasons it covers 20, while the count below
  // still says 21.
  const std::span<const int> carried(reasons.data(),
                                     std::min(reasons.size(), kNotifiedReasonLimit));
  return stateMessage(kComponentStateMessageId, component, firstState, secondState,
                      static_cast<int>(reasons.size()), carried);
}

std::shared_ptr<Message> printerStateReply(int firstState,
                                           int secondState,
                                           const std::vector<int>& reasons) {
  // An empty field still takes position 0, so the values after it keep their places.
  return stateMessage(kPrinterStateRequestId, Field{}, firstState, secondState,
                      static_cast<int>(reasons.size()), reasons);
}

std::shared_ptr<Message> stateMessageClaiming(int id,
                                              int component,
                                              int firstState,
                                              int secondState,
                                              int claimedCount,
                                              const std::vector<int>& reasonFields) {
  return stateMessage(id, component, firstState, secondState, claimedCount, reasonFields);
}

}  // namespace zelk::simulator
