// Decoding one sensor's L, a and b byte arrays of an inline color sensor
// message into L*a*b* values.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accessorclient.h"
#include "engine_message_catalog.h"
#include "fake_ils_message.h"
#include "trace_capture.h"

namespace {

using qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient;
using qor::iface::morv::Lab;
using zelk::simulator::bigEndianBytes;
using zelk::testing::FakeIlsMessage;
using zelk::testing::TraceCapture;

constexpr char kLSize[] = "Unexpected ILS L-data size received!";
constexpr char kASize[] = "Unexpected ILS a-data size received!";
constexpr char kBSize[] = "Unexpected ILS b-data size received!";
constexpr char kInconsistent[] = "Inconsistent ILS data received!";

// The first sensor's arrays.
constexpr int kLField = zelk::simulator::sensorFields(0).lightness;
constexpr int kAField = zelk::simulator::sensorFields(0).a;
constexpr int kBField = zelk::simulator::sensorFields(0).b;

// Distinct numbers per array and position, so that a value read from the
// wrong array or position shows.
constexpr std::uint16_t kLBase = 1000;
// An a or b number is divided by 100 and then lowered by 127, so 13000 stands for 3.0 and 20000
// for 73.0. The longest list below has 23 numbers, so the three ranges, such as 1000 to 1022 for
// L, do not meet.
constexpr std::uint16_t kABase = 13000;
constexpr std::uint16_t kBBase = 20000;

// One array as the engine sends it: how many bytes it holds, and the length
// that GetByteArray claims for it.
struct Array {
  int bytes;
  int claimedLength;
};

Array exact(int bytes) {
  return {bytes, bytes};
}

// `bytes` bytes of the numbers base, base + 1, ...; an odd last byte is 0xAB.
std::vector<std::uint8_t> arrayBytes(std::uint16_t base, int bytes) {
  std::vector<std::uint16_t> numbers;
  // Integer division drops the half number: 33 bytes give 16 numbers, or 32 bytes, and the 0xAB
  // below makes up the 33rd.
  for (int k = 0; k < bytes / 2; ++k) {
    numbers.push_back(static_cast<std::uint16_t>(base + k));
  }
  auto encoded = bigEndianBytes(numbers);
  if (bytes % 2 != 0) {
    encoded.push_back(0xAB);
  }
  return encoded;
}

// Puts the three arrays into a fake message under the first sensor's fields and runs the parser on
// it. The claimed length is handed over separately, so it can disagree with the bytes stored.
std::vector<Lab> decode(const Array& l, const Array& a, const Array& b) {
  auto message = std::make_shared<FakeIlsMessage>();
  message->setBytes(kLField, arrayBytes(kLBase, l.bytes), l.claimedLength);
  message->setBytes(kAField, arrayBytes(kABase, a.bytes), a.claimedLength);
  message->setBytes(kBField, arrayBytes(kBBase, b.bytes), b.claimedLength);
  return ColorCalibrationAccessorClient::parseLabValues(message, kLField, kAField, kBField);
}

struct LengthCase {
  const char* name;
  Array l;
  Array a;
  Array b;
  std::size_t values;
  // Compared as a whole list, so the order of the reports and repeated texts count too: size
  // reports stand before inconsistency or storage reports.
  std::vector<std::string> fatals;
};

std::string storageReport(int bytes, int length) {
  return "ILS data array holds " + std::to_string(bytes) + " bytes, fewer than its length " +
         std::to_string(length);
}

// The number of values follows the shortest array, counted in whole two-byte numbers of what is
// really stored: in BShorterAndOdd, 7 bytes of b give 3 values although L and a hold 23. Size and
// consistency are judged on the claimed lengths instead. LClaimsMoreThanItHolds claims 46 like the
// others, so only the storage report appears, and its 32 bytes give 16 values. The claims in
// HugeLengths are equal, so no inconsistency is reported. A length of -2 leaves no values.
const LengthCase kLengthCases[] = {
    {"Sixteen", exact(32), exact(32), exact(32), 16, {}},
    {"Nineteen", exact(38), exact(38), exact(38), 19, {}},
    {"TwentyThree", exact(46), exact(46), exact(46), 23, {}},
    {"BLongerThanL", exact(32), exact(32), exact(38), 16, {kInconsistent}},
    {"AllExpectedSizesButUnequal", exact(32), exact(38), exact(46), 16, {kInconsistent}},
    {"UnexpectedButEqual", exact(40), exact(40), exact(40), 20, {kLSize, kASize, kBSize}},
    {"Empty", exact(0), exact(0), exact(0), 0, {kLSize, kASize, kBSize}},
    {"OddByteIgnored", exact(33), exact(33), exact(33), 16, {kLSize, kASize, kBSize}},
    {"AShorterThanL", exact(38), exact(32), exact(38), 16, {kInconsistent}},
    {"BShorterAndOdd", exact(46), exact(46), exact(7), 3, {kBSize, kInconsistent}},
    {"LClaimsMoreThanItHolds", {32, 46}, exact(46), exact(46), 16, {storageReport(32, 46)}},
    {"NegativeLength", {32, -2}, exact(32), exact(32), 0, {kLSize, kInconsistent}},
    {"HugeLengths",
     {32, INT_MAX},
     {32, INT_MAX},
     {40, INT_MAX},
     16,
     {kLSize, kASize, kBSize, storageReport(32, INT_MAX), storageReport(32, INT_MAX),
      storageReport(40, INT_MAX)}},
};

class LabDecodingLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LabDecodingLengthTest, DecodesWhatEveryArrayHoldsLastPositionFirstAndReportsEachFaultOnce) {
  const LengthCase& testCase = GetParam();
  TraceCapture capture;
  const auto values = decode(testCase.l, testCase.a, testCase.b);
  EXPECT_EQ(capture.fatalMessages(), testCase.fatals);
  ASSERT_EQ(values.size(), testCase.values);
  for (std::size_t j = 0; j < values.size(); ++j) {
    // The values come back in reverse, with positions counted from the start of the arrays. With 3
    // values, value 0 is position 2, so its L is 1002 / 100.0 = 10.02; what a longer array holds
    // past position 2 is not used.
    const auto position = static_cast<int>(values.size() - 1 - j);
    EXPECT_EQ(values[j].getL(), (kLBase + position) / 100.0) << "value " << j;
    // Divides before subtracting, because the results are compared exactly and another order could
    // differ in the last bits.
    EXPECT_EQ(values[j].getA(), (kABase + position) / 100.0 - 127.0) << "value " << j;
    EXPECT_EQ(values[j].getB(), (kBBase + position) / 100.0 - 127.0) << "value " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths,
                         LabDecodingLengthTest,
                         ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same number in every position of all three arrays.
std::vector<Lab> decodeUniform(std::uint16_t number) {
  // Round brackets make 16 copies; braces would make a list of two numbers. Sixteen numbers are 32
  // bytes, a length the parser takes without a report.
  const auto bytes = bigEndianBytes(std::vector<std::uint16_t>(16, number));
  auto message = std::make_shared<FakeIlsMessage>();
  message->setBytes(kLField, bytes);
  message->setBytes(kAField, bytes);
  message->setBytes(kBField, bytes);
  return ColorCalibrationAccessorClient::parseLabValues(message, kLField, kAField, kBField);
}

struct ScalingCase {
  std::uint16_t number;
  double l;
  double ab;
};

TEST(LabDecodingTest, ScalesDividingFirstThenSubtractingForAAndB) {
  // 10001 tells the order apart: (10001 - 12700) / 100.0 would be -26.99.
  const ScalingCase kCases[] = {
      {0, 0.0, -127.0},
      {65535, 655.35, 528.35},
      {10001, 100.01, -26.989999999999995},
  };
  for (const auto& scaling : kCases) {
    SCOPED_TRACE(scaling.number);
    const auto values = decodeUniform(scaling.number);
    // Not an ASSERT, which would end the test here and skip the remaining numbers; the check below
    // keeps values[0] from being read in an empty list.
    EXPECT_EQ(values.size(), 16u);
    if (!values.empty()) {
      EXPECT_EQ(values[0].getL(), scaling.l);
      EXPECT_EQ(values[0].getA(), scaling.ab);
      EXPECT_EQ(values[0].getB(), scaling.ab);
    }
  }
}

TEST(LabDecodingTest, FirstPositionOfTheArraysBecomesTheLastValue) {
  std::vector<std::uint16_t> l(16, 500);
  std::vector<std::uint16_t> a(16, 600);
  std::vector<std::uint16_t> b(16, 700);
  // 0x2710 is 10000 and gives L 100.0; 0x319C is 12700 and gives 127.0 - 127.0 = 0.0; 0 gives
  // -127.0. The fillers 500, 600 and 700 would show as 5.0, -121.0 and -120.0 if another position
  // came last.
  l.front() = 0x2710;
  a.front() = 0x319C;
  b.front() = 0x0000;
  l.back() = 4242;
  auto message = std::make_shared<FakeIlsMessage>();
  message->setBytes(kLField, bigEndianBytes(l));
  message->setBytes(kAField, bigEndianBytes(a));
  message->setBytes(kBField, bigEndianBytes(b));
  const auto values =
      ColorCalibrationAccessorClient::parseLabValues(message, kLField, kAField, kBField);
  ASSERT_EQ(values.size(), 16u);
  EXPECT_EQ(values.back().getL(), 100.0);
  EXPECT_EQ(values.back().getA(), 0.0);
  EXPECT_EQ(values.back().getB(), -127.0);
  EXPECT_EQ(values.front().getL(), 42.42);
  EXPECT_EQ(message->fieldsRead(), (std::set<int>{kLField, kAField, kBField}));
}

TEST(LabDecodingTest, ReportsNameTheDecodingFunctionAndItsSource) {
  TraceCapture capture;
  // 30 bytes of a are both an unexpected size and unequal to the other lengths, which gives the
  // two reports checked below.
  decode(exact(32), exact(30), exact(32));
  const auto fatals = capture.fatals();
  ASSERT_EQ(fatals.size(), 2u);
  for (const auto& fatal : fatals) {
    EXPECT_EQ(fatal.function,
              "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::parseLabValues");
    EXPECT_EQ(fatal.file, "colorcalibration/k217/lib/src/accessorclient.cpp");
    EXPECT_EQ(fatal.tag, "ZELK");
    EXPECT_EQ(fatal.severity, 1);
    EXPECT_EQ(fatal.component, 11504);
  }
}

}  // namespace
