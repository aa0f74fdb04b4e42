// The engine's message catalog. Its numbers are written out here and nowhere
// else in the tests: every other test names them, so a wrong entry fails here.
#include "engine_message_catalog.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
namespace simulator = zelk::simulator;

TEST(EngineMessageCatalogTest, IdsAndFieldsAreThoseOfThePrinterEngine) {
  EXPECT_EQ(simulator::kInlineColorSensorMessageId, 20533);
  EXPECT_EQ(simulator::kComponentStateMessageId, 20531);
  EXPECT_EQ(simulator::kPrinterStateRequestId, 54);

  EXPECT_EQ(simulator::kDataNotValidField, 0);
  EXPECT_EQ(simulator::kFirstOfJobField, 1);
  EXPECT_EQ(simulator::kLastOfJobField, 2);
  EXPECT_EQ(simulator::kSensorCount, 4);
  // Each sensor's lightness field lies four after the previous one, with a and b directly behind
  // it. Sensor 3 therefore uses fields 15, 16 and 17, while fields 6, 10 and 14 belong to no
  // sensor's triple.
  const int lightnessFields[] = {3, 7, 11, 15};
  for (int sensor = 0; sensor < 4; ++sensor) {
    const simulator::SensorFields fields = simulator::sensorFields(sensor);
    const int lightness = lightnessFields[sensor];
    EXPECT_EQ(fields.lightness, lightness) << sensor;
    EXPECT_EQ(fields.a, lightness + 1) << sensor;
    EXPECT_EQ(fields.b, lightness + 2) << sensor;
  }
  // One more than the highest sensor field, 17, since fields count from 0.
  EXPECT_EQ(simulator::kInlineColorSensorFieldCount, 18);

  EXPECT_EQ(simulator::kComponentField, 0);
  EXPECT_EQ(simulator::kFirstStateField, 1);
  EXPECT_EQ(simulator::kSecondStateField, 2);
  EXPECT_EQ(simulator::kReasonCountField, 3);
  EXPECT_EQ(simulator::reasonField(0), 4);
  // Reasons follow the count field directly, so index 254 lands on 4 + 254 = 258.
  EXPECT_EQ(simulator::reasonField(254), 258);
  EXPECT_EQ(simulator::kNotifiedReasonLimit, 20u);
}

TEST(EngineMessageCatalogTest, NumbersBecomeBytesMostSignificantFirst) {
  // 0x2710 must give 0x27 and then 0x10. The zero and all-ones numbers show that each number takes
  // two bytes, with leading zeros kept.
  EXPECT_THAT(simulator::bigEndianBytes({0x2710, 0x319C, 0x0000, 0xFFFF}),
              ElementsAre(0x27, 0x10, 0x31, 0x9C, 0x00, 0x00, 0xFF, 0xFF));
  EXPECT_TRUE(simulator::bigEndianBytes({}).empty());
}

// The claimed count and the reason fields are written as given, however
// little they agree.
TEST(EngineMessageCatalogTest, StateMessageClaimingCarriesTheCountAndTheReasonsAsGiven) {
  struct Case {
    int id;
    int claimedCount;
    std::vector<int> reasonFields;
  };
  // The claims cover a count one above kNotifiedReasonLimit with no reasons, a negative count with
  // two, and a count far beyond the single reason present.
  const Case cases[] = {
      {20531, 21, {}},
      {20531, -1, {5, 6}},
      {54, 300, {77}},
  };
  for (const Case& c : cases) {
    const auto message =
        simulator::stateMessageClaiming(c.id, 601, 1, 2, c.claimedCount, c.reasonFields);
    EXPECT_EQ(message->GetId(), c.id);
    // The second case, for example, expects 601, 1, 2, -1, 5, 6.
    std::vector<int> expected{601, 1, 2, c.claimedCount};
    expected.insert(expected.end(), c.reasonFields.begin(), c.reasonFields.end());
    std::vector<int> carried;
    // Loops over the message's own field count, so a missing or surplus field makes the vectors
    // differ.
    for (std::size_t field = 0; field < message->fields().size(); ++field) {
      carried.push_back(message->GetInt(static_cast<int>(field)));
    }
    EXPECT_EQ(carried, expected) << c.claimedCount;
  }
}

}  // namespace
