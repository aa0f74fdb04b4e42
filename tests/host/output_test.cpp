// Showing events as text for people and as JSON Lines for programs.
#include "host/event_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using qor::iface::morv::Error;
using qor::iface::morv::ErrorType;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;
using qor::platform::yunt::Record;
using testing::HasSubstr;

// Takes the coordinates in the order L*, a*, b*, so that expected tables and JSON arrays can be
// read against the calls that built them.
Lab lab(double l, double a, double b) {
  Lab value;
  value.setL(l);
  value.setA(a);
  value.setB(b);
  return value;
}

// Sensors 1 and 3 hold two values and one, sensors 2 and 4 none, and the last-of-job flag is left
// alone. Tests below spell out the output for these very numbers, so a change here changes their
// expected strings.
ILSMeasurementResult twoSensorResult() {
  ILSMeasurementResult result;
  result.setDataIsOk(true);
  result.setIsFirstMeasurementOfJob(true);
  // 0.1 + 0.2 is not the double 0.3 but 0.30000000000000004, so it shows whether a format keeps
  // every digit; the text table rounds it to 0.30.
  result.setSensor1Data({lab(100.0, 0.0, -127.0), lab(655.35, 528.35, 0.1 + 0.2)});
  result.setSensor3Data({lab(5.5, -12.25, 33.0)});
  return result;
}

// Leaves `level` unset, since a fatal line shows severity and component instead; the trace case
// sets it on its own copy.
Record fatalRecord() {
  Record record;
  record.kind = Record::Kind::kFatal;
  record.severity = 1;
  record.component = 11504;
  record.tag = "ZELK";
  record.function = "ns::C::f";
  record.file = "src/c.cpp";
  record.line = 42;
  record.message = "Inconsistent ILS data received!";
  return record;
}

Error deviceFault() {
  Error error;
  error.setType(ErrorType::kDeviceFault);
  error.setMri("/controller");
  error.setCode("11592");
  return error;
}

// Compares whole strings, because parsing the lines would lose the key order and the closing
// newline.
TEST(JsonlFormatTest, EventsAreOneObjectPerLineWithTheirKeysInOrder) {
  const auto format = zelk::host::makeJsonlFormat();
  EXPECT_EQ(format->phase("initModule", true),
            "{\"event\":\"phase\",\"phase\":\"initModule\",\"confirmed\":true}\n");
  EXPECT_EQ(format->errorReport("ColorCalibrationServer", deviceFault()),
            "{\"event\":\"error_report\",\"server\":\"ColorCalibrationServer\",\"type\":2,"
            "\"mri\":\"/controller\",\"code\":\"11592\"}\n");
  EXPECT_EQ(
      format->record(fatalRecord()),
      "{\"event\":\"fatal\",\"a\":1,\"b\":11504,\"tag\":\"ZELK\",\"function\":\"ns::C::f\","
      "\"file\":\"src/c.cpp\",\"line\":42,\"message\":\"Inconsistent ILS data received!\"}\n");
  // Severity and component are still set from the fatal record, so this also checks that a trace
  // line shows `level` in their place.
  Record trace = fatalRecord();
  trace.kind = Record::Kind::kTrace;
  trace.level = 2;
  trace.message = "say \"hi\"";
  EXPECT_EQ(format->record(trace),
            "{\"event\":\"trace\",\"level\":2,\"tag\":\"ZELK\",\"function\":\"ns::C::f\","
            "\"file\":\"src/c.cpp\",\"line\":42,\"message\":\"say \\\"hi\\\"\"}\n");
}

TEST(JsonlFormatTest, MeasurementNumbersReadBackAsTheSameDoubles) {
  const ILSMeasurementResult result = twoSensorResult();
  const std::string line = zelk::host::makeJsonlFormat()->measurement("client-1", result);
  // The first newline found must be the last character, which rules out a line break inside the
  // object.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  const json event = json::parse(line);
  // rfind with position 0 matches only at the start of the line. The text is checked here because
  // `json` sorts its keys, so `event` no longer knows their order.
  EXPECT_EQ(line.rfind("{\"event\":\"measurement\",\"client\":\"client-1\",\"data_ok\":true,"
                       "\"first\":true,\"last\":false,\"sensors\":[[[",
                       0),
            0u)
      << line;
  // Sensors without data still take their place as empty arrays. This is an ASSERT since the loop
  // below indexes all four entries.
  ASSERT_EQ(event["sensors"].size(), 4u);
  for (int sensor = 1; sensor <= 4; ++sensor) {
    SCOPED_TRACE("sensor " + std::to_string(sensor));
    const auto& expected = result.getSensorData(sensor);
    const json& values = event["sensors"][sensor - 1];
    EXPECT_EQ(values.size(), expected.size());
    // Stops at the shorter list, so that a size mismatch is reported by the check above rather
    // than by reading past an end.
    for (std::size_t i = 0; i < std::min(values.size(), expected.size()); ++i) {
      // Exact comparison is intended: a number written with too few digits, such as 0.3 for 0.1 +
      // 0.2, would fail here.
      EXPECT_EQ(values[i][0].get<double>(), expected[i].getL());
      EXPECT_EQ(values[i][1].get<double>(), expected[i].getA());
      EXPECT_EQ(values[i][2].get<double>(), expected[i].getB());
    }
  }
}

TEST(JsonlFormatTest, TextThatIsNotUtf8IsReplacedRatherThanAborting) {
  Record record = fatalRecord();
  // The byte 0xff occurs nowhere in valid UTF-8. The expected message holds U+FFFD, the
  // replacement character, in its place, and json::parse would reject the line if the raw byte
  // were still there.
  record.message = "bad \xff byte";
  const std::string line = zelk::host::makeJsonlFormat()->record(record);
  EXPECT_EQ(json::parse(line)["message"], "bad \xef\xbf\xbd byte");
}

TEST(TextFormatTest, MeasurementIsATableWithBlankCellsWhereASensorHasFewerValues) {
  // There are as many rows as the longest sensor list has values, and each number takes eight
  // columns. Row 1 keeps sensor 2's blank cells because sensor 3 follows, but blanks at the end of
  // a row are cut, so row 2 stops after 0.30.
  EXPECT_EQ(zelk::host::makeTextFormat()->measurement("client-1", twoSensorResult()),
            "measurement to client-1: data ok, first of job\n"
            "            sensor 1                sensor 2                sensor 3                "
            "sensor 4\n"
            "   #      L*      a*      b*      L*      a*      b*      L*      a*      b*      L*  "
            "    a*      b*\n"
            "   1  100.00    0.00 -127.00                            5.50  -12.25   33.00\n"
            "   2  655.35  528.35    0.30\n");
}

TEST(TextFormatTest, MeasurementWithoutDataSaysSo) {
  ILSMeasurementResult result;
  result.setIsLastMeasurementOfJob(true);
  EXPECT_EQ(zelk::host::makeTextFormat()->measurement("observer", result),
            "measurement to observer: data not ok, last of job, no sensor data\n");
}

TEST(TextFormatTest, PhasesReportsAndRecordsTakeOneLineEach) {
  const auto format = zelk::host::makeTextFormat();
  // The phase name is padded, so that the outcome starts in the same column here and in the next
  // case.
  EXPECT_EQ(format->phase("initModule", true), "phase initModule                 confirmed\n");
  EXPECT_EQ(format->phase("connectModule", false),
            "phase connectModule              NOT CONFIRMED\n");
  EXPECT_EQ(format->errorReport("ColorCalibrationServer", deviceFault()),
            "error report to ColorCalibrationServer: type 2, mri /controller, code 11592\n");
  EXPECT_EQ(format->record(fatalRecord()),
            "FATAL 1 11504 ZELK ns::C::f (src/c.cpp:42): Inconsistent ILS data received!\n");
}

// The numbers are written without a JSON document; they must read exactly as
// the JSON library writes them. Every value the module can decode (L* =
// u / 100, a* and b* = u / 100 - 127), and doubles of every other layout.
TEST(JsonlFormatTest, NumbersAreWrittenAsTheJsonLibraryWritesThem) {
  const auto format = zelk::host::makeJsonlFormat();
  // Covers negative zero, magnitudes on both sides of the change from plain digits to an exponent,
  // the smallest subnormal and the largest double. JSON has no NaN or infinity; the library writes
  // null for them.
  const std::vector<double> others = {0.0,
                                      -0.0,
                                      0.1 + 0.2,
                                      1e15,
                                      1e16,
                                      123456789012345678.0,
                                      1e-4,
                                      1e-5,
                                      0.00012345,
                                      -1e-300,
                                      5e-324,
                                      std::numeric_limits<double>::max(),
                                      1.5e300,
                                      41.0,
                                      -127.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity()};
  // Divides 65536 evenly, giving 128 measurements of 512 values, so the inner loop ends exactly at
  // u = 65535, where L* is 655.35 and a* is 528.35.
  constexpr int kChunk = 512;
  for (int first = 0; first < 65536; first += kChunk) {
    std::vector<Lab> values;
    for (int u = first; u < first + kChunk; ++u) {
      // The 17 entries of `others` and the factors 0, 1 and 2 share no divisor, so each entry
      // meets each factor within 51 values. At u = 28 the largest double is used as it is; at u =
      // 11 it is doubled and overflows to infinity.
      values.push_back(lab(u / 100.0, u / 100.0 - 127.0, others[u % others.size()] * (u % 3)));
    }
    ILSMeasurementResult result;
    result.setDataIsOk(true);
    result.setSensor2Data(values);
    // ordered_json keeps keys in insertion order, which the comparison of whole lines needs; plain
    // `json` would sort them.
    nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
    for (int sensor = 1; sensor <= 4; ++sensor) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const Lab& value : result.getSensorData(sensor)) {
        list.push_back({value.getL(), value.getA(), value.getB()});
      }
      sensors.push_back(list);
    }
    const nlohmann::ordered_json expected = {{"event", "measurement"}, {"client", "c"},
                                             {"data_ok", true},        {"first", false},
                                             {"last", false},          {"sensors", sensors}};
    // Comparing text also covers NaN, which equals nothing as a double, and tells -0.0 from 0.0.
    ASSERT_EQ(format->measurement("c", result), expected.dump() + "\n") << "from u = " << first;
  }
}

TEST(EscapeTest, ControlCharactersAndBackslashesBecomeEscapes) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Newline and tab have short escapes; other controls become \x and two hex digits, even the
  // carriage return. Backslashes are doubled so that real text cannot pass for an escape. The NUL
  // case gives its length, 7, because a plain literal would end at the NUL. A lone lead byte at
  // the end of the text is kept.
  const std::vector<Case> cases = {
      {"client-1", "client-1"},
      {"a\nb", "a\\nb"},
      {"tab\there", "tab\\there"},
      {"\x1b[2J\r", "\\x1b[2J\\x0d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"csi\xc2\x9b", "csi\\x9b"},                 // U+009B, a C1 control
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // not controls: kept
      {"cut\xc2", "cut\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelk::host::escapeControlCharacters(c.text), c.escaped)
        << testing::PrintToString(c.text);
  }
}

TEST(TextFormatTest, OutsideTextIsEscapedInEveryLine) {
  const auto format = zelk::host::makeTextFormat();
  ILSMeasurementResult result;
  // Unescaped, the client name would start a second line that reads like a phase event.
  EXPECT_EQ(format->measurement("a\nphase x", result),
            "measurement to a\\nphase x: data not ok, no sensor data\n");
  Record record = fatalRecord();
  record.message = "bad\nFATAL forged";
  EXPECT_EQ(format->record(record),
            "FATAL 1 11504 ZELK ns::C::f (src/c.cpp:42): bad\\nFATAL forged\n");
  Error error = deviceFault();
  error.setCode("1\n2");
  EXPECT_EQ(format->errorReport("S\n", error),
            "error report to S\\n: type 2, mri /controller, code 1\\n2\n");
}

// Results that clients receive in a row are formatted once when they are the
// same; one that differs in anything (a flag, a value, -0.0 against 0.0, a
// sensor's length) is written as it is. The same holds when the writer has
// taken the queue between two clients of the same result.
TEST(EventWriterTest, EachClientsLineShowsTheResultItReceived) {
  const ILSMeasurementResult base = twoSensorResult();
  std::vector<ILSMeasurementResult> variants(5, base);
  variants[0].setIsLastMeasurementOfJob(true);
  variants[1].setSensor3Data({lab(5.5, -12.25, 33.01)});
  variants[2].setSensor3Data({lab(5.5, -12.25, 33.0), lab(0.0, 0.0, 0.0)});
  variants[3].setSensor1Data({lab(100.0, 0.0, -127.0)});
  ILSMeasurementResult zero = base;
  zero.setSensor3Data({lab(0.0, 0.0, 0.0)});
  variants[4] = zero;
  variants.push_back(zero);
  variants.back().setSensor3Data({lab(-0.0, 0.0, 0.0)});
  for (const ILSMeasurementResult& variant : variants) {
    std::ostringstream stream;
    std::vector<std::string> expected;
    {
      // The inner block ends the writer before `stream` is read. The sixth event is queued after
      // the only wait, so nothing else here ensures that its line has arrived.
      zelk::host::EventWriter writer(stream, zelk::host::makeJsonlFormat());
      const auto format = zelk::host::makeJsonlFormat();
      // Repeats each result and changes in both directions. The wait after the fifth event splits
      // the last pair of `base`, so the sixth is queued after the backlog has emptied.
      for (const auto* received : {&base, &base, &variant, &variant, &base, &base}) {
        writer.measurement("c", *received);
        expected.push_back(format->measurement("c", *received));
        if (expected.size() == 5) {
          ASSERT_TRUE(writer.waitForBacklog(
              0, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
        }
      }
    }
    std::string all;
    for (const std::string& line : expected) {
      all += line;
    }
    EXPECT_EQ(stream.str(), all);
  }
}

// A stream buffer that takes nothing: every write fails, as on a full disk.
// Counts the writes tried, on the writer's thread; read once the writer has
// caught up.
class FullBuffer : public std::streambuf {
 public:
  int writes() const { return mWrites.load(); }

 protected:
  // No put area is set, so single characters come here and blocks go to xsputn. Returning eof, or
  // fewer characters than asked for, makes the stream set badbit.
  int_type overflow(int_type) override {
    ++mWrites;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    ++mWrites;
    return 0;
  }

 private:
  // Atomic because the writer's thread increments it while the test's thread reads it.
  std::atomic<int> mWrites{0};
};

// After the first failed write the writer tries no other: the events queued
// later still leave the backlog, but reach the stream no more.
TEST(EventWriterTest, AFailedWriteIsReportedAndLaterEventsAreDropped) {
  // Buffer, stream and writer are declared in this order so that they are destroyed in reverse,
  // the writer first, while what it writes to still exists.
  FullBuffer full;
  std::ostream stream(&full);
  zelk::host::EventWriter writer(stream, zelk::host::makeTextFormat());
  EXPECT_FALSE(writer.failed());
  writer.phase("initModule", true);
  ASSERT_TRUE(
      writer.waitForBacklog(0, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.writeError().empty());
  // Noted rather than fixed in advance, since one event may take more than one call on the buffer;
  // only growth after the failure matters.
  const int failedWrites = full.writes();
  EXPECT_GE(failedWrites, 1);
  for (int i = 0; i < 100; ++i) {
    writer.phase("infraRegisterModule", true);
    writer.measurement("client", twoSensorResult());
    writer.record(fatalRecord());
  }
  // Without this wait the count could be read before the 300 later events had been handled, and
  // the check would prove nothing.
  ASSERT_TRUE(
      writer.waitForBacklog(0, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(full.writes(), failedWrites) << "writes tried after the failure";
}

TEST(EventWriterTest, EventsFromManyThreadsAreWrittenWhole) {
  std::ostringstream stream;
  zelk::host::EventWriter writer(stream, zelk::host::makeJsonlFormat());
  const ILSMeasurementResult result = twoSensorResult();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads use `writer` and `result` by reference, so both must outlive the joins below.
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        writer.measurement("client", result);
        writer.record(fatalRecord());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Waits only after the joins, when no thread can queue more, so an empty backlog means that all
  // events have been handled.
  ASSERT_TRUE(
      writer.waitForBacklog(0, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  std::istringstream lines(stream.str());
  int count = 0;
  // Lines mixed from two events would fail to parse or change the count, which must be 4 threads ×
  // 100 rounds × 2 events = 800.
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(json::accept(line)) << line;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
