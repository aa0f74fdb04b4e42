// Showing events as text for people and as JSON Lines for programs.
#include "output.h"

#include <sstream>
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

Lab lab(double l, double a, double b) {
  Lab value;
  value.setL(l);
  value.setA(a);
  value.setB(b);
  return value;
}

ILSMeasurementResult twoSensorResult() {
  ILSMeasurementResult result;
  result.setDataIsOk(true);
  result.setIsFirstMeasurementOfJob(true);
  result.setSensor1Data({lab(100.0, 0.0, -127.0), lab(655.35, 528.35, 0.1 + 0.2)});
  result.setSensor3Data({lab(5.5, -12.25, 33.0)});
  return result;
}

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
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  const json event = json::parse(line);
  EXPECT_EQ(line.rfind("{\"event\":\"measurement\",\"client\":\"client-1\",\"data_ok\":true,"
                       "\"first\":true,\"last\":false,\"sensors\":[[[",
                       0),
            0u)
      << line;
  ASSERT_EQ(event["sensors"].size(), 4u);
  for (int sensor = 1; sensor <= 4; ++sensor) {
    const auto& expected = result.getSensorData(sensor);
    const json& values = event["sensors"][sensor - 1];
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(values[i][0].get<double>(), expected[i].getL());
      EXPECT_EQ(values[i][1].get<double>(), expected[i].getA());
      EXPECT_EQ(values[i][2].get<double>(), expected[i].getB());
    }
  }
}

TEST(JsonlFormatTest, TextThatIsNotUtf8IsReplacedRatherThanAborting) {
  Record record = fatalRecord();
  record.message = "bad \xff byte";
  const std::string line = zelk::host::makeJsonlFormat()->record(record);
  EXPECT_EQ(json::parse(line)["message"], "bad \xef\xbf\xbd byte");
}

TEST(TextFormatTest, MeasurementIsATableWithBlankCellsWhereASensorHasFewerValues) {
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
  EXPECT_EQ(format->phase("initModule", true), "phase initModule                 confirmed\n");
  EXPECT_EQ(format->phase("connectModule", false),
            "phase connectModule              NOT CONFIRMED\n");
  EXPECT_EQ(format->errorReport("ColorCalibrationServer", deviceFault()),
            "error report to ColorCalibrationServer: type 2, mri /controller, code 11592\n");
  EXPECT_EQ(format->record(fatalRecord()),
            "FATAL 1 11504 ZELK ns::C::f (src/c.cpp:42): Inconsistent ILS data received!\n");
}

TEST(EventWriterTest, EventsFromManyThreadsAreWrittenWhole) {
  std::ostringstream stream;
  zelk::host::EventWriter writer(stream, zelk::host::makeJsonlFormat());
  const ILSMeasurementResult result = twoSensorResult();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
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
  ASSERT_TRUE(
      writer.waitForBacklog(0, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  std::istringstream lines(stream.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_NO_THROW(json::parse(line)) << line;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
