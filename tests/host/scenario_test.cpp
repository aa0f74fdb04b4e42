// Reading scenarios: every step kind into typed steps, and every bad line
// reported with its line number, the same with either JSON parser; lines
// read from a stream with a bounded length, and steps kept compactly.
#include "host/scenario.h"
#include "tests/host/json_parsers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using qor::platform::tolvik::Message;
using testing::ElementsAre;
using testing::HasSubstr;
using zelk::host::ComponentStateStep;
using zelk::host::IlsStep;
using zelk::host::JsonParser;
using zelk::host::PrinterStateStep;
using zelk::host::RawMessageStep;
using zelk::host::SubscribeStep;
using zelk::host::UnsubscribeStep;

// Runs each case with every JSON parser that this build has.
class ScenarioTest : public testing::TestWithParam<JsonParser> {
 protected:
  // Hides the library function of the same name inside the TEST_P bodies, so that a plain
  // parseScenario call there uses the parser under test. Calling zelk::host::parseScenario
  // directly would run the default parser for each parameter and compare nothing.
  zelk::host::ParsedScenario parseScenario(
      std::string_view text,
      std::string_view source,
      std::size_t maxLineBytes = zelk::host::kDefaultMaxLineBytes) const {
    return zelk::host::parseScenario(text, source, {maxLineBytes, GetParam()});
  }
};

// Makes one copy of each TEST_P for each parser in the build and puts the parser's name into the
// test name, so a failure shows which parser differs.
INSTANTIATE_TEST_SUITE_P(Parsers,
                         ScenarioTest,
                         testing::ValuesIn(zelk::host::testing::builtParsers()),
                         zelk::host::testing::parserName);

// Returns the single step of a scenario as the given type. With no step, at(0) throws, and with a
// step of another kind std::get throws, so a wrong scenario fails the test instead of giving a
// wrong value. The step is returned by value and so outlives a temporary scenario.
template <typename Step>
Step only(const zelk::host::ParsedScenario& scenario) {
  EXPECT_TRUE(scenario.errors.empty()) << testing::PrintToString(scenario.errors);
  EXPECT_EQ(scenario.steps.size(), 1u);
  return std::get<Step>(scenario.steps.at(0).action);
}

TEST_P(ScenarioTest, EveryStepKindIsReadInOrderWithItsLineNumber) {
  const auto scenario = parseScenario(
      "{\"subscribe\": \"observer\"}\n"
      "\n"
      "   \r\n"
      "{\"ils\": {\"invalid\": true}}\r\n"
      "{\"message\": {\"id\": 20533}}\n"
      "{\"component_state\": {\"component\": 601, \"state\": [1, 2]}}\n"
      "{\"printer_state\": {\"fail\": true}}\n"
      "{\"unsubscribe\": \"observer\"}",
      "s.jsonl");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  std::vector<int> lines;
  std::vector<std::size_t> kinds;
  for (const auto& step : scenario.steps) {
    lines.push_back(step.line);
    kinds.push_back(step.action.index());
  }
  EXPECT_THAT(lines, ElementsAre(1, 4, 5, 6, 7, 8));
  // These are positions in the action variant: 0 ils, 1 message, 2 component_state, 3
  // printer_state, 4 subscribe, 5 unsubscribe. Reordering the variant's types means changing this
  // list.
  EXPECT_THAT(kinds, ElementsAre(4u, 0u, 1u, 2u, 3u, 5u));
  EXPECT_EQ(std::get<SubscribeStep>(scenario.steps[0].action).client, "observer");
  EXPECT_EQ(std::get<UnsubscribeStep>(scenario.steps[5].action).client, "observer");
}

// L is stored as hundredths, a and b as hundredths after adding 127, each rounded to a whole
// 16-bit number. So 12.34 becomes 13934, -0.5 becomes 12650, and 0.004 becomes 12700 because
// 12700.4 is rounded. The range ends 655.35 and 528.35 both give 65535. Sensors may differ in
// length from each other, but the three lists of one sensor may not.
TEST_P(ScenarioTest, IlsValuesAreEncodedAsTheEngineSendsThem) {
  const auto step = only<IlsStep>(
      parseScenario(R"({"ils": {"first": true, "sensors": [)"
                    R"({"L": [100, 0, 655.35], "a": [0, -127, 528.35], "b": [-127, 12.34, 0.004]},)"
                    R"({"L": [], "a": [], "b": []}, {"L": [1], "a": [2], "b": [3]},)"
                    R"({"L": [50.5], "a": [-0.5], "b": [0.01]}]}})",
                    "s"));
  EXPECT_FALSE(step.invalid);
  EXPECT_TRUE(step.first);
  EXPECT_FALSE(step.last);
  // Stops here when the optional is empty, as the next line dereferences it.
  ASSERT_TRUE(step.sensors);
  const auto& sensors = *step.sensors;
  EXPECT_THAT(sensors[0].lightness, ElementsAre(10000, 0, 65535));
  EXPECT_THAT(sensors[0].a, ElementsAre(12700, 0, 65535));
  EXPECT_THAT(sensors[0].b, ElementsAre(0, 13934, 12700));
  EXPECT_TRUE(sensors[1].lightness.empty());
  EXPECT_THAT(sensors[2].b, ElementsAre(13000));
  EXPECT_THAT(sensors[3].lightness, ElementsAre(5050));
  EXPECT_THAT(sensors[3].a, ElementsAre(12650));
  EXPECT_THAT(sensors[3].b, ElementsAre(12701));
}

// The sensors stay unset, which a reader of the step can tell apart from four sensors with empty
// lists.
TEST_P(ScenarioTest, InvalidMeasurementNeedsNoSensors) {
  const auto step =
      only<IlsStep>(parseScenario(R"({"ils": {"invalid": true, "last": true}})", "s"));
  EXPECT_TRUE(step.invalid);
  EXPECT_TRUE(step.last);
  EXPECT_FALSE(step.sensors);
}

// The type of each JSON value selects the alternative of the field: true stays a bool and does not
// become 1, null becomes monostate, and an object with "bytes" becomes a byte block. Hex digits
// may be upper case.
TEST_P(ScenarioTest, RawMessageFieldsKeepTheirKinds) {
  const auto step = only<RawMessageStep>(parseScenario(
      R"({"message": {"id": -7, "fields": [true, -2147483648, null, {"bytes": "2710319C"},)"
      R"( {"bytes": "", "length": 46}, 2147483647]}})",
      "s"));
  EXPECT_EQ(step.message.id, -7);
  ASSERT_EQ(step.message.fields.size(), 6u);
  EXPECT_EQ(std::get<bool>(step.message.fields[0]), true);
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would have a
  // wider type.
  EXPECT_EQ(std::get<int>(step.message.fields[1]), -2147483647 - 1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(step.message.fields[2]));
  const auto& bytes = std::get<Message::Bytes>(step.message.fields[3]);
  EXPECT_THAT(bytes.data, ElementsAre(0x27, 0x10, 0x31, 0x9C));
  EXPECT_FALSE(bytes.reportedLength);
  const auto& misreported = std::get<Message::Bytes>(step.message.fields[4]);
  EXPECT_TRUE(misreported.data.empty());
  // A given length is kept as it is, even where it contradicts the data: here 46 for no bytes at
  // all. This lets a scenario send a malformed message on purpose. Without the key, as in the
  // field before, the length stays unset.
  EXPECT_EQ(misreported.reportedLength, 46);
  EXPECT_EQ(std::get<int>(step.message.fields[5]), 2147483647);
}

// Reasons may be left out and then read as an empty list, whereas the state is required. The
// exception is a printer_state step with "fail" set to true, which takes neither.
TEST_P(ScenarioTest, StateStepsCarryStateAndReasons) {
  const auto component = only<ComponentStateStep>(parseScenario(
      R"({"component_state": {"component": 601, "state": [3, -4], "reasons": [19071009, 5]}})",
      "s"));
  EXPECT_EQ(component.component, 601);
  EXPECT_THAT(component.state, ElementsAre(3, -4));
  EXPECT_THAT(component.reasons, ElementsAre(19071009, 5));

  const auto printer =
      only<PrinterStateStep>(parseScenario(R"({"printer_state": {"state": [1, 2]}})", "s"));
  EXPECT_FALSE(printer.fail);
  EXPECT_THAT(printer.state, ElementsAre(1, 2));
  EXPECT_TRUE(printer.reasons.empty());

  EXPECT_TRUE(
      only<PrinterStateStep>(parseScenario(R"({"printer_state": {"fail": true}})", "s")).fail);
}

// One line to refuse and the text its error must contain. Checking stops at the first problem, so
// the {} sensors that follow a bad one fill the list up to four and are not reported themselves.
// Duplicate keys are found before the step is checked: a line with an unknown step and a repeated
// key is reported for the key.
struct BadLine {
  // Holds no line end, as the test adds it. A \n inside a raw string is a JSON escape of two
  // characters and does not split the line.
  const char* line;
  // Matched as a part of the message, so it can leave out wording that follows. Numbers are
  // treated by size: 2147483648 and 9223372036854775808 are integers out of range,
  // 18446744073709551616 no longer fits 64 bits and is not taken as an integer, and 1e400
  // overflows a double and is already a JSON error. Control characters in keys are shown escaped,
  // such as \x00.
  const char* problem;
};

// Each line is bad in one way; the message names the place and the problem.
constexpr BadLine kBadLines[] = {
    {R"({"ils": )", "not valid JSON: "},
    {R"({"ils": {}} trailing)", "not valid JSON: "},
    {R"({"dance": {}})",
     "unknown step \"dance\" (known steps: ils, message, component_state, "
     "printer_state, subscribe, unsubscribe, chart)"},
    {R"({"ils": {"sensors": [{"L": [1e400], "a": [0], "b": [0]}, {}, {}, {}]}})",
     "not valid JSON: number overflow parsing '1e400'"},
    {R"({"sub\nscribe": "a"})", "unknown step \"sub\\nscribe\" (known steps: "},
    {R"([1, 2])", "a step is an object with one key"},
    {R"({"subscribe": "a", "unsubscribe": "a"})", "a step is an object with one key"},
    {R"({"ils": []})", "ils: must be an object"},
    {R"({"ils": {"frist": true, "invalid": true}})", "ils: unknown key \"frist\""},
    {R"({"ils": {"invalid": 1}})", "ils.invalid: must be true or false"},
    {R"({"ils": {"first": true}})", "ils: needs \"sensors\" unless \"invalid\" is true"},
    {R"({"ils": {"sensors": [{"L": [], "a": [], "b": []}]}})",
     "ils.sensors: must be a list of four sensors"},
    {R"({"ils": {"sensors": [{"L": [655.36], "a": [0], "b": [0]}, {}, {}, {}]}})",
     "ils.sensors[0].L[0]: 655.36 is out of range (0 to 655.35)"},
    {R"({"ils": {"sensors": [{"L": [], "a": [], "b": []}, {"L": [-0.01], "a": [0], "b": [0]}, {}, {}]}})",
     "ils.sensors[1].L[0]: -0.01 is out of range (0 to 655.35)"},
    {R"({"ils": {"sensors": [{"L": [1, 2], "a": [0, -127.01], "b": [0, 0]}, {}, {}, {}]}})",
     "ils.sensors[0].a[1]: -127.01 is out of range (-127 to 528.35)"},
    {R"({"ils": {"sensors": [{"L": [1], "a": [0], "b": [528.36]}, {}, {}, {}]}})",
     "ils.sensors[0].b[0]: 528.36 is out of range (-127 to 528.35)"},
    {R"({"ils": {"sensors": [{"L": ["1"], "a": [0], "b": [0]}, {}, {}, {}]}})",
     "ils.sensors[0].L[0]: must be a number"},
    {R"({"ils": {"sensors": [{"L": [1, 2], "a": [0], "b": [0, 0]}, {}, {}, {}]}})",
     "ils.sensors[0]: L, a and b must have the same number of values (2, 1, 2)"},
    {R"({"ils": {"sensors": [{"L": [], "a": []}, {}, {}, {}]}})", "ils.sensors[0]: needs \"b\""},
    {R"({"message": {"fields": []}})", "message: needs \"id\""},
    {R"({"message": {"id": 1, "fields": [{"bytes": "2g"}]}})",
     "message.fields[0].bytes: must be a string of hex digits, two per byte"},
    {R"({"message": {"id": 1, "fields": [{"bytes": "271"}]}})",
     "message.fields[0].bytes: must be a string of hex digits, two per byte"},
    {R"({"message": {"id": 1, "fields": [null, {"bytes": 12}]}})",
     "message.fields[1].bytes: must be a string of hex digits, two per byte"},
    {R"({"message": {"id": 1, "fields": [1.5]}})",
     "message.fields[0]: must be true or false, an integer, null or {\"bytes\": HEX}"},
    {R"({"message": {"id": 1, "fields": [2147483648]}})",
     "message.fields[0]: 2147483648 is out of range (a 32-bit integer)"},
    {R"({"message": {"id": -2147483649}})", "message.id: -2147483649 is out of range"},
    {R"({"message": {"id": 1, "fields": [{"bytes": "", "size": 2}]}})",
     "message.fields[0]: unknown key \"size\""},
    {R"({"component_state": {"component": 601, "state": [1, 2, 3]}})",
     "component_state.state: must be a list of two integers"},
    {R"({"component_state": {"state": [1, 2]}})", "component_state: needs \"component\""},
    {R"({"component_state": {"component": 601, "state": [1, 2], "reasons": ["x"]}})",
     "component_state.reasons[0]: must be an integer"},
    {R"({"printer_state": {"fail": true, "state": [1, 2]}})",
     "printer_state: with \"fail\": true takes no state or reasons"},
    {R"({"printer_state": {}})", "printer_state: needs \"state\""},
    {R"({"subscribe": ""})", "subscribe: must be a client's name (a non-empty string)"},
    {R"({"unsubscribe": 5})", "unsubscribe: must be a client's name (a non-empty string)"},
    {R"({"subscribe": "a", "subscribe": "b"})", "duplicate key \"subscribe\""},
    {R"({"ils": {"invalid": true, "last": true, "invalid": true}})",
     "ils: duplicate key \"invalid\""},
    {R"({"ils": {"sensors": [{"L": [], "a": [], "b": []}, {"L": [1], "a": [0], "L": [2], "b": [0]}, {}, {}]}})",
     "ils.sensors[1]: duplicate key \"L\""},
    {R"({"message": {"id": 1, "fields": [7, [], {"bytes": "", "bytes": "00"}]}})",
     "message.fields[2]: duplicate key \"bytes\""},
    {R"({"printer_state": {"state": [1, 2], "reasons": [], "state": [1, 2]}})",
     "printer_state: duplicate key \"state\""},
    {R"({"x\u0000y\nz": [{"a": 1, "a": 2}]})", "x\\x00y\\nz[0]: duplicate key \"a\""},
    {R"({"\u0000": {"ils": {"\u001b]0;": [1, [2, {"b": 3, "b": 4}]]}}})",
     "\\x00.ils.\\x1b]0;[1][1]: duplicate key \"b\""},
    {R"({"message": {"id": 9223372036854775808}})",
     "message.id: 9223372036854775808 is out of range (a 32-bit integer)"},
    {R"({"message": {"id": 18446744073709551616}})", "message.id: must be an integer"},
    {R"({"ils": {"sensors": [{"L": [1e2, 100000000000000000000], "a": [0, 0], "b": [0, 0]}, {}, {}, {}]}})",
     "ils.sensors[0].L[1]: 1e+20 is out of range (0 to 655.35)"},
};

// The good first line shows that a single error empties the steps, including those read before it.
// The table has to stay within a hundred entries, because reading stops after that many bad lines
// and the counts would no longer match.
TEST_P(ScenarioTest, EachBadLineIsReportedWithItsLineNumberAndNoStepIsKept) {
  std::string text = "{\"subscribe\": \"good\"}\n";
  for (const BadLine& bad : kBadLines) {
    text += std::string(bad.line) + "\n\n";
  }
  const auto scenario = parseScenario(text, "dir/bad.jsonl");
  EXPECT_TRUE(scenario.steps.empty());
  ASSERT_EQ(scenario.errors.size(), std::size(kBadLines));
  for (std::size_t i = 0; i < std::size(kBadLines); ++i) {
    const std::string prefix = "dir/bad.jsonl:" + std::to_string(2 + 2 * i) + ": ";
    // rfind with position 0 can match only at the start, so a result of 0 means that the error
    // begins with the prefix.
    EXPECT_EQ(scenario.errors[i].rfind(prefix, 0), 0u) << scenario.errors[i];
    EXPECT_THAT(scenario.errors[i], HasSubstr(kBadLines[i].problem)) << kBadLines[i].line;
  }
}

// Nesting is refused where it passes the limit, by either parser, before a
// syntax error or a duplicate key that comes later in the line, after one
// that comes earlier.
TEST_P(ScenarioTest, NestingDeeperThanTheLimitIsRefusedInTheOrderOfTheLine) {
  const auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  const std::string tooDeep = "lists and objects nest deeper than 64 levels";
  // The object around a value counts as a level: 63 lists inside {"ils": ...} make 64 and pass on
  // to the step's own check, 64 lists make 65 and are refused. The million open brackets must be
  // refused at level 65, long before the end of the line shows that they are not closed. In the
  // last four cases the problem that comes first in the line wins.
  const struct {
    std::string line;
    std::string problem;
  } cases[] = {
      {nested(65, ""), tooDeep},
      {"{\"ils\": " + nested(63, "") + "}", "ils: must be an object"},
      {"{\"ils\": " + nested(64, "") + "}", tooDeep},
      {std::string(1'000'000, '['), tooDeep},
      {"{\"a\": 1, \"b\": " + nested(70, "") + ", \"a\": 2}", tooDeep},
      {"{\"a\": 1, \"a\": " + nested(70, "") + "}", "duplicate key \"a\""},
      {"[" + nested(70, "") + ", }", tooDeep},
      {"[}, " + nested(70, "") + "]", "not valid JSON"},
  };
  for (const auto& testCase : cases) {
    const auto scenario = parseScenario(testCase.line, "s");
    ASSERT_EQ(scenario.errors.size(), 1u) << testCase.line.substr(0, 80);
    // Only the first 80 characters are printed on failure, since one of the lines is a million
    // characters long.
    EXPECT_THAT(scenario.errors[0], HasSubstr("s:1: " + testCase.problem))
        << testCase.line.substr(0, 80);
  }
}

TEST_P(ScenarioTest, JsonErrorsSayWhereInTheLine) {
  const auto scenario = parseScenario("{\"subscribe\" \"a\"}", "s");
  ASSERT_EQ(scenario.errors.size(), 1u);
  EXPECT_THAT(scenario.errors[0],
              HasSubstr("s:1: not valid JSON: parse error at line 1, column 16"));
}

// Covers no text at all, lines without content, and lines of spaces, tabs and carriage returns.
// None of them is an error, so ok() holds with no steps.
TEST_P(ScenarioTest, EmptyTextIsAnEmptyScenario) {
  for (const char* text : {"", "\n\n", " \r\n\t\n"}) {
    const auto scenario = parseScenario(text, "s");
    EXPECT_TRUE(scenario.ok()) << testing::PrintToString(text);
    EXPECT_TRUE(scenario.steps.empty()) << testing::PrintToString(text);
  }
}

// A subscribe line of exactly `bytes` bytes.
std::string subscribeLine(std::size_t bytes) {
  // The frame is 17 bytes long and the rest is filled with the client's name. Callers must ask for
  // at least 18: at 17 the name is empty and the step is refused, and below that the unsigned
  // subtraction wraps around.
  const std::string frame = "{\"subscribe\": \"\"}";
  return "{\"subscribe\": \"" + std::string(bytes - frame.size(), 'n') + "\"}";
}

TEST_P(ScenarioTest, LineLongerThanTheLimitIsReportedAndEndsTheReading) {
  struct Case {
    std::string secondLine;
    bool fits;
  };
  // The limit is 40 bytes. A carriage return counts towards it but the line feed does not, so 39
  // bytes with "\r" fit and 40 bytes with "\r" do not. The zero bytes are refused for their length
  // without being reported as bad JSON.
  const Case cases[] = {
      {subscribeLine(40), true},        {subscribeLine(39) + "\r", true},
      {subscribeLine(41), false},       {subscribeLine(40) + "\r", false},
      {std::string(1000, '\0'), false},
  };
  for (const Case& c : cases) {
    // The third line is bad too, but is not read after a line that is too long.
    const auto scenario =
        parseScenario(subscribeLine(20) + "\n" + c.secondLine + "\n{\"walk\": 1}\n", "s", 40);
    if (c.fits) {
      EXPECT_THAT(scenario.errors, ElementsAre(testing::StartsWith("s:3: unknown step")))
          << c.secondLine;
    } else {
      EXPECT_THAT(scenario.errors, ElementsAre("s:2: line longer than 40 bytes")) << c.secondLine;
    }
    EXPECT_TRUE(scenario.steps.empty());
  }
}

TEST_P(ScenarioTest, ReadingStopsAfterAHundredBadLines) {
  std::string text;
  for (int line = 0; line < 150; ++line) {
    text += "x\n";
  }
  const auto scenario = parseScenario(text, "s");
  // A hundred errors for a hundred lines, then one closing note, which repeats the number of the
  // last line read. The other fifty lines leave no trace.
  ASSERT_EQ(scenario.errors.size(), zelk::host::kMaxReportedErrors + 1);
  EXPECT_THAT(scenario.errors[99], testing::StartsWith("s:100: not valid JSON: "));
  EXPECT_EQ(scenario.errors[100], "s:100: stopped after 100 bad lines; the rest is not read");
}

// The reasons include both ends of the 32-bit range and the values around 64, -64 and 8192, where
// a signed number stored in groups of seven bits needs one more byte. A mistake in the packed form
// would show there first. The negative length must come back unchanged too.
TEST_P(ScenarioTest, ExtremeValuesSurviveTheCompactSteps) {
  const auto scenario = parseScenario(
      R"({"component_state": {"component": -2147483648, "state": [2147483647, -1],)"
      R"( "reasons": [0, 63, 64, -64, -65, 8191, 8192, -2147483648, 2147483647]}})"
      "\n"
      R"({"message": {"id": 2147483647, "fields": [{"bytes": "00FF", "length": -5}, false]}})"
      "\n"
      R"({"ils": {"sensors": [{"L": [0, 655.35], "a": [-127, 528.35], "b": [0.005, 0]},)"
      R"( {"L": [], "a": [], "b": []}, {"L": [], "a": [], "b": []}, {"L": [], "a": [], "b": []}]}})"
      "\n"
      R"({"unsubscribe": "a\u0000b\n\u00e9"})",
      "s");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  ASSERT_EQ(scenario.steps.size(), 4u);
  // Copied out of the step, so the value remains valid even if indexing the steps yields a
  // temporary.
  const auto component = std::get<ComponentStateStep>(scenario.steps[0].action);
  EXPECT_EQ(component.component, -2147483647 - 1);
  EXPECT_THAT(component.state, ElementsAre(2147483647, -1));
  EXPECT_THAT(component.reasons,
              ElementsAre(0, 63, 64, -64, -65, 8191, 8192, -2147483647 - 1, 2147483647));
  const auto message = std::get<RawMessageStep>(scenario.steps[1].action).message;
  EXPECT_EQ(message.id, 2147483647);
  ASSERT_EQ(message.fields.size(), 2u);
  const auto& bytes = std::get<Message::Bytes>(message.fields[0]);
  EXPECT_THAT(bytes.data, ElementsAre(0x00, 0xFF));
  EXPECT_EQ(bytes.reportedLength, -5);
  EXPECT_EQ(std::get<bool>(message.fields[1]), false);
  const auto ils = std::get<IlsStep>(scenario.steps[2].action);
  ASSERT_TRUE(ils.sensors);
  EXPECT_THAT((*ils.sensors)[0].lightness, ElementsAre(0, 65535));
  EXPECT_THAT((*ils.sensors)[0].a, ElementsAre(0, 65535));
  // 0.005 is rounded up to 12701, while 0 gives 12700.
  EXPECT_THAT((*ils.sensors)[0].b, ElementsAre(12701, 12700));
  EXPECT_EQ(std::get<UnsubscribeStep>(scenario.steps[3].action).client,
            std::string("a\0b\n\xC3\xA9", 6));
  EXPECT_EQ(scenario.steps[3].line, 4);
}

// A temporary file holding `text`, read from its start.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> fileWith(const std::string& text) {
  // The file is closed by the pointer's deleter, and a file from tmpfile is removed when it is
  // closed. If it could not be created the pointer is null, and the deleter is not called.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  EXPECT_NE(file, nullptr);
  if (file) {
    std::fwrite(text.data(), 1, text.size(), file.get());
    // Goes back to the start for the reader. C also requires a repositioning or a flush between
    // writing to a stream and reading from it.
    std::rewind(file.get());
  }
  return file;
}

TEST(ScenarioFileTest, LinesAcrossReadChunksAreReadWhole) {
  // Lines around the reader's 64 KiB reads, and a last line without '\n'.
  const std::size_t lengths[] = {20, 65536 - 21, 65536, 65537, 200000, 20, 3 * 65536 + 7};
  std::string text;
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    text += subscribeLine(lengths[i]) + (i + 1 < std::size(lengths) ? "\n" : "");
  }
  const auto file = fileWith("\n" + text);
  const auto scenario = zelk::host::readScenario(file.get(), "f");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors) << scenario.readError;
  ASSERT_EQ(scenario.steps.size(), std::size(lengths));
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    const auto step = scenario.steps[i];
    EXPECT_EQ(step.line, static_cast<int>(i) + 2);
    // Subtracts the 17 bytes around the name, so a byte lost or doubled where two reads meet
    // changes the size.
    EXPECT_EQ(std::get<SubscribeStep>(step.action).client.size(), lengths[i] - 17) << i;
  }
}

// Three times as much data as the limit allows, with no line end in it. It is reported as a line
// that is too long and not as a read error, since the reading itself succeeded. The braces set the
// line limit and leave the parser at its default.
TEST(ScenarioFileTest, StreamWithoutLineEndsFailsAtTheLimit) {
  const auto file = fileWith(std::string(3 * 1024 * 1024, '\0'));
  const auto scenario = zelk::host::readScenario(file.get(), "zero", {1024 * 1024});
  EXPECT_THAT(scenario.errors, ElementsAre("zero:1: line longer than 1048576 bytes"));
  EXPECT_TRUE(scenario.readError.empty());
  EXPECT_TRUE(scenario.steps.empty());
}

// Reaching the end of the file at once is not a read error.
TEST(ScenarioFileTest, EmptyStreamIsAnEmptyScenario) {
  const auto file = fileWith("");
  const auto scenario = zelk::host::readScenario(file.get(), "empty");
  EXPECT_TRUE(scenario.ok());
  EXPECT_TRUE(scenario.steps.empty());
}

#if !defined(_WIN32)
// Opening a directory for reading succeeds on POSIX systems; reading it fails.
TEST(ScenarioFileTest, ReadErrorIsReportedWithItsReason) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> directory(std::fopen(".", "rb"), std::fclose);
  ASSERT_NE(directory, nullptr);
  const auto scenario = zelk::host::readScenario(directory.get(), ".");
  EXPECT_FALSE(scenario.ok());
  // The text is the system's reason alone, without the source name. A failed read is kept apart
  // from the list of bad lines, which stays empty, yet it still makes ok() false.
  EXPECT_EQ(scenario.readError, std::strerror(EISDIR));
  EXPECT_TRUE(scenario.errors.empty());
}
#endif

}  // namespace
