// The engine's messages for scenario steps, read back field by field as the
// module reads them.
#include "engine_messages.h"

#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using qor::platform::tolvik::Message;
using testing::ElementsAre;
using testing::ElementsAreArray;
using zelk::host::EngineMessage;

Message toMessage(const EngineMessage& message) {
  return Message(message.id, message.fields);
}

std::vector<std::uint8_t> bytesOf(Message& message, int field) {
  int length = -1;
  const std::vector<int> packed = message.GetByteArray(field, length);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  std::memcpy(bytes.data(), packed.data(), bytes.size());
  return bytes;
}

std::vector<int> intsOf(Message& message, int first, int count) {
  std::vector<int> values;
  for (int field = first; field < first + count; ++field) {
    values.push_back(message.GetInt(field));
  }
  return values;
}

std::vector<int> countingFrom(int first, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) {
    values.push_back(first + i);
  }
  return values;
}

TEST(EngineMessagesTest, InlineColorSensorMessageHoldsFlagsAndEachSensorsArrays) {
  zelk::host::IlsStep step{false, true, false, std::array<zelk::host::SensorNumbers, 4>{}};
  for (std::uint16_t sensor = 0; sensor < 4; ++sensor) {
    (*step.sensors)[sensor] = {{static_cast<std::uint16_t>(0x0100 + sensor)},
                               {static_cast<std::uint16_t>(0x0200 + sensor)},
                               {static_cast<std::uint16_t>(0x0300 + sensor)}};
  }
  Message message = toMessage(zelk::host::inlineColorSensorMessage(step));
  EXPECT_EQ(message.GetId(), 20533);
  EXPECT_FALSE(message.GetBool(0));
  EXPECT_TRUE(message.GetBool(1));
  EXPECT_FALSE(message.GetBool(2));
  for (int sensor = 0; sensor < 4; ++sensor) {
    const int base = 3 + 4 * sensor;
    const auto s = static_cast<std::uint8_t>(sensor);
    EXPECT_THAT(bytesOf(message, base), ElementsAre(0x01, s)) << sensor;
    EXPECT_THAT(bytesOf(message, base + 1), ElementsAre(0x02, s)) << sensor;
    EXPECT_THAT(bytesOf(message, base + 2), ElementsAre(0x03, s)) << sensor;
  }
  for (const int unused : {6, 10, 14}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(message.fields().at(unused))) << unused;
  }
  EXPECT_EQ(message.fields().size(), 18u);
}

TEST(EngineMessagesTest, InvalidMeasurementWithoutSensorsCarriesOnlyItsFlags) {
  Message message = toMessage(zelk::host::inlineColorSensorMessage({true, false, true, {}}));
  EXPECT_EQ(message.fields().size(), 3u);
  EXPECT_TRUE(message.GetBool(0));
  EXPECT_FALSE(message.GetBool(1));
  EXPECT_TRUE(message.GetBool(2));
}

TEST(EngineMessagesTest, ComponentStateAnnouncesLongReasonListsByCountWithTheFirstTwenty) {
  for (const int count : {0, 3, 20, 21, 25}) {
    const auto reasons = countingFrom(1000, count);
    Message message = toMessage(zelk::host::componentStateMessage({601, {7, 8}, reasons}));
    const int carried = std::min(count, 20);
    EXPECT_EQ(message.GetId(), 20531);
    EXPECT_THAT(intsOf(message, 0, 4), ElementsAre(601, 7, 8, count));
    EXPECT_THAT(intsOf(message, 4, carried), ElementsAreArray(countingFrom(1000, carried)));
    EXPECT_EQ(message.fields().size(), static_cast<std::size_t>(4 + carried)) << count;
  }
}

TEST(EngineMessagesTest, PrinterStateReplyCarriesEveryReason) {
  const auto reasons = countingFrom(50, 300);
  Message reply = toMessage(zelk::host::printerStateReply({false, {3, 4}, reasons}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reply.fields().at(0)));
  EXPECT_THAT(intsOf(reply, 1, 3), ElementsAre(3, 4, 300));
  EXPECT_THAT(intsOf(reply, 4, 300), ElementsAreArray(reasons));
  EXPECT_EQ(reply.fields().size(), 304u);
}

}  // namespace
