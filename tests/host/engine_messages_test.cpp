// The engine's messages for scenario steps, read back field by field as the
// module reads them. The catalog's own test pins the numbers of its layout.
#include "host/engine_messages.h"

#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using qor::platform::tolvik::Message;
using testing::ElementsAre;
using testing::ElementsAreArray;
namespace simulator = zelk::simulator;

// GetByteArray returns the bytes packed into ints and their number through its second argument.
// Copying the memory takes the bytes in the order in which they lie there and leaves out the
// padding of the last int.
std::vector<std::uint8_t> bytesOf(Message& message, int field) {
  // Starts at a value that no array has: if the call did not set it, the vector below would be
  // asked for an impossible size and throw.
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

// The high byte of each number tells the array (1, 2 or 3) and the low byte the sensor, so
// exchanged arrays, mixed-up sensors and a wrong byte order each give a visible mismatch.
TEST(EngineMessagesTest, InlineColorSensorMessageHoldsFlagsAndEachSensorsArrays) {
  // The flags are, in order, data not valid, first of job and last of job. Only the middle one is
  // set, which reveals two of them being swapped with it.
  zelk::host::IlsStep step{false, true, false,
                           std::array<zelk::host::SensorNumbers, simulator::kSensorCount>{}};
  for (std::uint16_t sensor = 0; sensor < simulator::kSensorCount; ++sensor) {
    (*step.sensors)[sensor] = {{static_cast<std::uint16_t>(0x0100 + sensor)},
                               {static_cast<std::uint16_t>(0x0200 + sensor)},
                               {static_cast<std::uint16_t>(0x0300 + sensor)}};
  }
  const auto message = zelk::host::inlineColorSensorMessage(step);
  EXPECT_EQ(message->GetId(), simulator::kInlineColorSensorMessageId);
  EXPECT_FALSE(message->GetBool(simulator::kDataNotValidField));
  EXPECT_TRUE(message->GetBool(simulator::kFirstOfJobField));
  EXPECT_FALSE(message->GetBool(simulator::kLastOfJobField));
  for (int sensor = 0; sensor < simulator::kSensorCount; ++sensor) {
    const simulator::SensorFields fields = simulator::sensorFields(sensor);
    const auto s = static_cast<std::uint8_t>(sensor);
    // The more significant byte comes first: 0x0102, the lightness for sensor index 2, is read
    // back as 01 02.
    EXPECT_THAT(bytesOf(*message, fields.lightness), ElementsAre(0x01, s)) << sensor;
    EXPECT_THAT(bytesOf(*message, fields.a), ElementsAre(0x02, s)) << sensor;
    EXPECT_THAT(bytesOf(*message, fields.b), ElementsAre(0x03, s)) << sensor;
    // The field after each sensor's b array exists but stays empty, except after the last sensor,
    // where the message ends.
    if (sensor + 1 < simulator::kSensorCount) {
      const std::size_t unused = static_cast<std::size_t>(fields.b) + 1;
      EXPECT_TRUE(std::holds_alternative<std::monostate>(message->fields().at(unused))) << unused;
    }
  }
  EXPECT_EQ(message->fields().size(),
            static_cast<std::size_t>(simulator::kInlineColorSensorFieldCount));
}

TEST(EngineMessagesTest, InvalidMeasurementWithoutSensorsCarriesOnlyItsFlags) {
  const auto message = zelk::host::inlineColorSensorMessage({true, false, true, {}});
  // Without sensors the message stops after the three flags; it does not carry empty arrays.
  EXPECT_EQ(message->fields().size(), 3u);
  EXPECT_TRUE(message->GetBool(simulator::kDataNotValidField));
  EXPECT_FALSE(message->GetBool(simulator::kFirstOfJobField));
  EXPECT_TRUE(message->GetBool(simulator::kLastOfJobField));
}

TEST(EngineMessagesTest, ComponentStateAnnouncesLongReasonListsByCountWithTheFirstTwenty) {
  // Below the limit of twenty, exactly at it, and one and several beyond it.
  for (const int count : {0, 3, 20, 21, 25}) {
    const auto reasons = countingFrom(1000, count);
    const auto message = zelk::host::componentStateMessage({601, {7, 8}, reasons});
    const int carried = std::min(count, static_cast<int>(simulator::kNotifiedReasonLimit));
    EXPECT_EQ(message->GetId(), simulator::kComponentStateMessageId);
    // The fourth field is the full length of the list, 25 for instance, even where only 20 reasons
    // follow. The receiver can tell from it that the list was cut.
    EXPECT_THAT(intsOf(*message, simulator::kComponentField, 4), ElementsAre(601, 7, 8, count));
    EXPECT_THAT(intsOf(*message, simulator::reasonField(0), carried),
                ElementsAreArray(countingFrom(1000, carried)));
    // The index of the first reason not carried equals the number of fields, so nothing may follow
    // the last reason.
    EXPECT_EQ(message->fields().size(), static_cast<std::size_t>(simulator::reasonField(carried)))
        << count;
  }
}

TEST(EngineMessagesTest, PrinterStateReplyCarriesEveryReason) {
  // Far more than the twenty reasons of a notification, since that limit must not apply to the
  // reply.
  const auto reasons = countingFrom(50, 300);
  const auto reply = zelk::host::printerStateReply({false, {3, 4}, reasons});
  // The reply goes out under the id of the request.
  EXPECT_EQ(reply->GetId(), simulator::kPrinterStateRequestId);
  // Field 0 is present but holds no value; the states start at kFirstStateField.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reply->fields().at(0)));
  EXPECT_THAT(intsOf(*reply, simulator::kFirstStateField, 3), ElementsAre(3, 4, 300));
  EXPECT_THAT(intsOf(*reply, simulator::reasonField(0), 300), ElementsAreArray(reasons));
  EXPECT_EQ(reply->fields().size(), static_cast<std::size_t>(simulator::reasonField(300)));
}

}  // namespace
