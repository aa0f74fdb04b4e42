// Scenarios played against the module library and the simulated engine, with
// the events compared against what the module must do.
#include "host/runner.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using testing::ElementsAre;
using zelk::host::RunResult;

// The same number as 19071009 in decimal, which is how dump() writes it into a scenario line,
// since JSON has no hexadecimal numbers.
constexpr int kWatchedReason = 0x1230021;

// What one run leaves behind: its result, the written events in their order, and the text of the
// error stream, which the tests print when the result is not the expected one.
struct Outcome {
  RunResult result;
  std::vector<json> events;
  std::string errors;
};

// Parses a scenario and plays it with both streams captured in memory. The parse is checked with
// EXPECT because ASSERT works only in functions that return void. After a parse error the run
// therefore still goes ahead, and the message printed here explains the failures that follow.
Outcome run(const std::string& scenario, int clients = 1, int traceLevel = 0) {
  const auto parsed = zelk::host::parseScenario(scenario, "t.jsonl");
  EXPECT_TRUE(parsed.ok()) << testing::PrintToString(parsed.errors);
  zelk::host::RunOptions options;
  options.modulePath = ZELK_MODULE_LIBRARY;
  options.scenarioName = "t.jsonl";
  options.clientCount = clients;
  options.traceLevel = traceLevel;
  std::ostringstream output;
  std::ostringstream errors;
  zelk::host::EventWriter writer(output, zelk::host::makeJsonlFormat());
  // Initializers in braces are evaluated from left to right, so runScenario has finished before
  // errors.str() copies its text. The events start empty and are filled in below.
  Outcome outcome{zelk::host::runScenario(parsed.steps, options, writer, errors), {}, errors.str()};
  std::istringstream lines(output.str());
  // Each output line holds one JSON object, so splitting at line ends is enough. json::parse
  // throws on a line that is not valid JSON, which fails the calling test.
  for (std::string line; std::getline(lines, line);) {
    outcome.events.push_back(json::parse(line));
  }
  return outcome;
}

// Keeps the order of the events, so callers can compare the result with ElementsAre. Each event
// must have an "event" key, because a const json object cannot add a missing one on access.
std::vector<json> eventsOf(const Outcome& outcome, const std::string& kind) {
  std::vector<json> selected;
  for (const json& event : outcome.events) {
    if (event["event"] == kind) {
      selected.push_back(event);
    }
  }
  return selected;
}

// The kinds of the events, without trace lines, as one text: "measurement
// error_report ...".
std::string eventKinds(const Outcome& outcome) {
  std::string kinds;
  for (const json& event : outcome.events) {
    // Phase events are skipped too, so that a test can state the order of reports and measurements
    // without listing the start and stop sequence.
    if (event["event"] != "phase" && event["event"] != "trace") {
      kinds += (kinds.empty() ? "" : " ") + event["event"].get<std::string>();
    }
  }
  return kinds;
}

std::vector<std::string> messagesOf(const Outcome& outcome, const std::string& kind) {
  std::vector<std::string> messages;
  for (const json& event : eventsOf(outcome, kind)) {
    messages.push_back(event["message"]);
  }
  return messages;
}

// The line end is part of the result, so steps can be joined with +. An empty vector becomes [],
// which is how a test sends an update that has no reasons.
std::string componentState(int component, const std::vector<int>& reasons) {
  return json{{"component_state",
               {{"component", component}, {"state", {1, 2}}, {"reasons", reasons}}}}
             .dump() +
         "\n";
}

std::string printerState(const std::vector<int>& reasons) {
  return json{{"printer_state", {{"state", {3, 4}}, {"reasons", reasons}}}}.dump() + "\n";
}

// Compared as a whole object, so a missing or additional key fails the test. The code is a string
// while the type is a number, and json treats "11592" and 11592 as different.
const json kErrorReport = {{"event", "error_report"},
                           {"server", "ColorCalibrationServer"},
                           {"type", 2},
                           {"mri", "/controller"},
                           {"code", "11592"}};

TEST(RunnerTest, EveryPhaseIsConfirmedInOrderAndStepsRunWhileTheModuleIsStarted) {
  const Outcome outcome = run(R"({"ils": {"invalid": true}})");
  EXPECT_EQ(outcome.result, RunResult::kCompleted) << outcome.errors;
  std::vector<std::string> phases;
  std::size_t measurementIndex = 0;
  for (std::size_t i = 0; i < outcome.events.size(); ++i) {
    const json& event = outcome.events[i];
    if (event["event"] == "phase") {
      EXPECT_TRUE(event["confirmed"]) << event;
      phases.push_back(event["phase"]);
    } else if (event["event"] == "measurement") {
      // Stores how many phases were already confirmed when the measurement arrived. It stays 0
      // without a measurement, so the check for 10 below also proves that one came: startModule is
      // the tenth phase in the list.
      measurementIndex = phases.size();
    }
  }
  EXPECT_THAT(
      phases,
      ElementsAre("initModule", "infraRegisterModule", "registerModule", "connectModule",
                  "recoverInternalModule", "recoverSynchronizeModule", "recoverCleanupModule",
                  "startupExternalModule", "prepareModule", "startModule", "stopModule",
                  "infraStopModule", "disconnectModule", "terminateModule"));
  EXPECT_EQ(measurementIndex, 10u);  // after startModule, before stopModule
  EXPECT_TRUE(outcome.errors.empty()) << outcome.errors;
}

// Sends four sensors with sixteen values each and expects one measurement with the decoded
// triples. Each value is a whole number of hundredths, with a and b shifted by 127. For sensor 1
// and k = 1, L is 1037 / 100 = 10.37 and a is 12639 / 100 - 127, about -0.61. The comparison has
// no tolerance.
TEST(RunnerTest, SensorValuesReachTheClientDecodedInTheModulesOrder) {
  // Values that 16-bit numbers carry exactly, so that decoding must give
  // them back unchanged; the first is the printer engine's own example.
  json sensors = json::array();
  std::vector<json> expected;
  for (int sensor = 0; sensor < 4; ++sensor) {
    json l = json::array({100.0});
    json a = json::array({0.0});
    json b = json::array({-127.0});
    for (int k = 1; k < 16; ++k) {
      l.push_back((1000 * sensor + 37 * k) / 100.0);
      a.push_back((12700 + 250 * sensor - 311 * k) / 100.0 - 127.0);
      b.push_back((65535 - 1000 * sensor - 77 * k) / 100.0 - 127.0);
    }
    sensors.push_back({{"L", l}, {"a", a}, {"b", b}});
    json values = json::array();
    // The module delivers the values of a sensor from last to first, and regroups the three
    // separate lists into [L, a, b] triples. The sensors themselves keep their order.
    for (int k = 15; k >= 0; --k) {
      values.push_back({l[k], a[k], b[k]});
    }
    expected.push_back(values);
  }
  const json step = {{"ils", {{"first", true}, {"last", true}, {"sensors", sensors}}}};
  const Outcome outcome = run(step.dump());
  ASSERT_EQ(outcome.result, RunResult::kCompleted) << outcome.errors;
  const auto measurements = eventsOf(outcome, "measurement");
  ASSERT_EQ(measurements.size(), 1u);
  EXPECT_EQ(measurements[0], json({{"event", "measurement"},
                                   {"client", "client-1"},
                                   {"data_ok", true},
                                   {"first", true},
                                   {"last", true},
                                   {"sensors", expected}}));
  EXPECT_TRUE(eventsOf(outcome, "fatal").empty());
}

// The first step has no sensors and the second has four empty ones. Both must arrive in the same
// form, as four empty lists with data_ok false, while the first and last flags still pass through
// unchanged.
TEST(RunnerTest, InvalidMeasurementIsDeliveredWithoutSensorData) {
  const json empty = {{"L", json::array()}, {"a", json::array()}, {"b", json::array()}};
  const Outcome outcome = run(
      "{\"ils\": {\"invalid\": true, \"first\": true}}\n" +
      json{{"ils", {{"invalid", true}, {"last", true}, {"sensors", {empty, empty, empty, empty}}}}}
          .dump());
  ASSERT_EQ(outcome.result, RunResult::kCompleted) << outcome.errors;
  const json noData = json::array({json::array(), json::array(), json::array(), json::array()});
  EXPECT_THAT(eventsOf(outcome, "measurement"), ElementsAre(json({{"event", "measurement"},
                                                                  {"client", "client-1"},
                                                                  {"data_ok", false},
                                                                  {"first", true},
                                                                  {"last", false},
                                                                  {"sensors", noData}}),
                                                            json({{"event", "measurement"},
                                                                  {"client", "client-1"},
                                                                  {"data_ok", false},
                                                                  {"first", false},
                                                                  {"last", true},
                                                                  {"sensors", noData}})));
}

// The byte fields disagree with each other: the first holds one 16-bit number, the second holds
// two, and the third claims a length of 4000 for two bytes. Contains leaves room for other fatal
// messages beside the expected one.
TEST(RunnerTest, MalformedMessagesAreReportedAndStillDelivered) {
  const Outcome outcome =
      run(R"({"message": {"id": 20533, "fields": [false, false, false, {"bytes": "2710"},)"
          R"( {"bytes": "319c319c"}, {"bytes": "0000", "length": 4000}]}})");
  ASSERT_EQ(outcome.result, RunResult::kCompleted) << outcome.errors;
  EXPECT_EQ(eventsOf(outcome, "measurement").size(), 1u);
  EXPECT_THAT(messagesOf(outcome, "fatal"), testing::Contains("Inconsistent ILS data received!"));
}

// Two reports are expected from four updates. The first update holds the reason twice but counts
// once, component 600 is ignored, the empty list reports nothing, and the last update reports
// again.
TEST(RunnerTest, TheWatchedReasonOfComponent601IsReportedOncePerUpdate) {
  const Outcome outcome = run(componentState(601, {5, kWatchedReason, kWatchedReason}) +
                              componentState(600, {kWatchedReason}) + componentState(601, {}) +
                              componentState(601, {kWatchedReason}));
  ASSERT_EQ(outcome.result, RunResult::kCompleted) << outcome.errors;
  EXPECT_THAT(eventsOf(outcome, "error_report"), ElementsAre(kErrorReport, kErrorReport));
}

// Plays four long updates of component 601. The first fails as there is no printer state, the
// second finds the watched reason in the reply and reports it, the third gets a list of eights and
// reports nothing, and the fourth fails by request. That gives one report and two failure traces,
// which need trace level 2 to be written.
TEST(RunnerTest, LongReasonListsAreAnsweredThroughThePrinterStateRequest) {
  std::vector<int> longList(20, 7);
  longList.push_back(kWatchedReason);  // beyond what the notification carries
  const std::vector<int> otherList(25, 8);
  const Outcome outcome =
      run(componentState(601, longList) +  // no state yet: fails
              printerState(longList) + componentState(601, longList) +
              "{\"ils\": {\"invalid\": true}}\n" +  // after the reply
              printerState(otherList) + componentState(601, longList) +
              "{\"printer_state\": {\"fail\": true}}\n" + componentState(601, longList),
          1, 2);
  ASSERT_EQ(outcome.result, RunResult::kCompleted) << outcome.errors;
  // The report stands before the measurement, so the reply to the request was handled before the
  // next step was played.
  EXPECT_EQ(eventKinds(outcome), "error_report measurement");
  const auto traces = messagesOf(outcome, "trace");
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "ac_cm_get_printer_state_2 failed"), 2);
}

TEST(RunnerTest, NamedClientsSubscribeAndUnsubscribeAsOneObjectEach) {
  const std::string measurement = "{\"ils\": {\"invalid\": true}}\n";
  const Outcome outcome =
      run(measurement + "{\"subscribe\": \"observer\"}\n" + measurement +
          "{\"unsubscribe\": \"client-1\"}\n" + measurement + "{\"subscribe\": \"observer\"}\n" +
          measurement + "{\"unsubscribe\": \"observer\"}\n" + measurement);
  ASSERT_EQ(outcome.result, RunResult::kCompleted) << outcome.errors;
  std::vector<std::string> receivers;
  for (const json& event : eventsOf(outcome, "measurement")) {
    receivers.push_back(event["client"]);
  }
  // The first measurement reaches client-1, the second both clients, the third observer alone. The
  // last two add two more deliveries to observer, so subscribing it again counts although it is
  // reported as a fatal message.
  EXPECT_THAT(receivers,
              ElementsAre("client-1", "client-1", "observer", "observer", "observer", "observer"));
  EXPECT_THAT(messagesOf(outcome, "fatal"), ElementsAre("Client already subscribed!"));
}

// Names are numbered from client-1, and one measurement reaches the clients in the order they
// subscribed. With a count of 0 nobody is subscribed, so no measurement event is written.
TEST(RunnerTest, InitialClientsSubscribeInOrder) {
  const Outcome three = run("{\"ils\": {\"invalid\": true}}", 3);
  std::vector<std::string> receivers;
  for (const json& event : eventsOf(three, "measurement")) {
    receivers.push_back(event["client"]);
  }
  EXPECT_THAT(receivers, ElementsAre("client-1", "client-2", "client-3"));
  EXPECT_TRUE(eventsOf(run("{\"ils\": {\"invalid\": true}}", 0), "measurement").empty());
}

// Uses EXPECT throughout, so one failing example does not keep the others from being played. The
// path is added to each message because the directory's order is not specified.
TEST(RunnerTest, EveryExampleCompletesAndPlaysTheSameWayEachTime) {
  for (const auto& entry : std::filesystem::directory_iterator(ZELK_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".jsonl") {
      continue;  // the demo's stored output
    }
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const Outcome first = run(text.str(), 2, 2);
    EXPECT_EQ(first.result, RunResult::kCompleted) << entry.path() << first.errors;
    EXPECT_FALSE(eventsOf(first, "measurement").empty()) << entry.path();
    // Compares all events, including phases and traces, so an example must not depend on time,
    // addresses or anything left over from the run before.
    EXPECT_EQ(run(text.str(), 2, 2).events, first.events) << entry.path();
  }
}

// Calls runScenario directly because run() sets the path of the real module. Loading fails before
// the first phase, so the output stays empty and the reason goes to the error stream.
TEST(RunnerTest, MissingModuleFailsWithoutEvents) {
  zelk::host::RunOptions options;
  options.modulePath = "/nonexistent/libzelk_colorcalibration.so";
  std::ostringstream output;
  std::ostringstream errors;
  zelk::host::EventWriter writer(output, zelk::host::makeJsonlFormat());
  EXPECT_EQ(zelk::host::runScenario({}, options, writer, errors), RunResult::kFailed);
  // Only the start is compared, which leaves open what may follow the path.
  EXPECT_THAT(errors.str(), testing::StartsWith("zelk-host: cannot load the module: "
                                                "/nonexistent/libzelk_colorcalibration.so"));
  EXPECT_TRUE(output.str().empty());
}

}  // namespace
